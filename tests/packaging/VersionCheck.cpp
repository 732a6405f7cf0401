// SPDX-License-Identifier: MIT
// <MediaUtil/Version.h> as users get it: built with -DEXPECTED_VERSION="\"x.y.z\"", it succeeds when
// the header names that version and its macros agree with each other.
#include <MediaUtil/Version.h>

#include <cstdio>
#include <cstring>

static_assert(MEDIAUTIL_VERSION_CHECK(1, 2, 3) > MEDIAUTIL_VERSION_CHECK(1, 1, 9));
static_assert(MEDIAUTIL_VERSION_CHECK(2, 0, 0) > MEDIAUTIL_VERSION_CHECK(1, 255, 255));
static_assert(MEDIAUTIL_VERSION ==
              MEDIAUTIL_VERSION_CHECK(MEDIAUTIL_VERSION_MAJOR, MEDIAUTIL_VERSION_MINOR, MEDIAUTIL_VERSION_PATCH));

int main()
{
    char made[32];
    std::snprintf(made, sizeof made, "%d.%d.%d", MEDIAUTIL_VERSION_MAJOR, MEDIAUTIL_VERSION_MINOR,
                  MEDIAUTIL_VERSION_PATCH);
    if (std::strcmp(MEDIAUTIL_VERSION_STRING, EXPECTED_VERSION) != 0 || std::strcmp(made, EXPECTED_VERSION) != 0) {
        std::fprintf(stderr, "Version.h says %s (%s), not %s\n", MEDIAUTIL_VERSION_STRING, made, EXPECTED_VERSION);
        return 1;
    }
    return 0;
}
