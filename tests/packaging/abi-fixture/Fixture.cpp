// SPDX-License-Identifier: MIT
// A library small enough to build in several versions in one test, with the kind of change that
// broke 1.0.0's interface under its soname: a struct returned by value that grows (WIDER), and
// the kind that does not: a new function (ADDED).
#include <cstdint>

#define FIXTURE_API __attribute__((visibility("default")))

struct Tally {
    std::uint64_t words[3];
#ifdef WIDER
    std::uint64_t more;
#endif
};

FIXTURE_API Tally Counted(int n)
{
    Tally tally{};
    tally.words[0] = static_cast<std::uint64_t>(n);
    return tally;
}

#ifdef ADDED
FIXTURE_API int Added(int n)
{
    return n + 1;
}
#endif
