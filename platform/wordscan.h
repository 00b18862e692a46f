#pragma once
// Finding the first byte of a kind in eight bytes at once, for the readers of long texts (the
// settings file, the stored list). Each test marks a byte by setting its high bit. Only the
// first marked byte in memory order is meant: on little-endian machines the cheap forms may also
// mark bytes after a true one (a borrow runs towards the later bytes), never before it.

#include <bit>
#include <cstdint>
#include <cstring>

namespace platform::wordscan {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kLow = 0x7f7f7f7f7f7f7f7full;
constexpr uint64_t kHigh = 0x8080808080808080ull;
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

[[nodiscard]] inline uint64_t load(const char *p)
{
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Bytes equal to `c`.
[[nodiscard]] inline uint64_t equal(uint64_t word, char c)
{
    const uint64_t t = word ^ (kOnes * static_cast<unsigned char>(c));
    if constexpr (kLittleEndian)
        return (t - kOnes) & ~t & kHigh;
    else
        return ~(((t & kLow) + kLow) | t | kLow);
}

// Bytes below `limit` (at most 0x80).
[[nodiscard]] inline uint64_t below(uint64_t word, unsigned char limit)
{
    if constexpr (kLittleEndian)
        return (word - kOnes * limit) & ~word & kHigh;
    else
        return ~(((word & kLow) + kOnes * (0x80u - limit)) | word) & kHigh;
}

// Bytes above ASCII.
[[nodiscard]] inline uint64_t nonAscii(uint64_t word)
{
    return word & kHigh;
}

// The index, in memory order, of the first byte that `marks` marks (not zero).
[[nodiscard]] inline int first(uint64_t marks)
{
    if constexpr (kLittleEndian)
        return std::countr_zero(marks) / 8;
    else
        return std::countl_zero(marks) / 8;
}

} // namespace platform::wordscan
