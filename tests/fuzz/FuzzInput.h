// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Ostrind {
namespace Fuzz {

// Reads a fuzzer's bytes as the values a target needs; past the end every value is 0, so every
// input, however short, is a valid one.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    std::uint8_t Byte() { return m_offset < m_size ? m_data[m_offset++] : 0; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(U16()) | static_cast<std::uint32_t>(U16()) << 16; }
    bool Bit() { return (Byte() & 1) != 0; }
    // Fills dest with the next bytes; what the input no longer has is a pattern.
    void Fill(std::uint8_t* dest, std::size_t count)
    {
        const std::size_t available = m_offset < m_size ? m_size - m_offset : 0;
        const std::size_t taken = count < available ? count : available;
        if (taken != 0) {
            std::memcpy(dest, m_data + m_offset, taken);
        }
        m_offset += taken;
        for (std::size_t i = taken; i < count; ++i) {
            dest[i] = static_cast<std::uint8_t>(i * 13 + 7);
        }
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_offset = 0;
};

// A broken expectation: says which and aborts, which libFuzzer reports as a crash with the input.
[[noreturn]] inline void Fail(const char* file, int line, const char* what)
{
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            ::Ostrind::Fuzz::Fail(__FILE__, __LINE__, #condition);                                                     \
        }                                                                                                              \
    } while (false)

} // namespace Fuzz
} // namespace Ostrind
