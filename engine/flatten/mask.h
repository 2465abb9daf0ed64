// The mask of features left out of the fits: one bit a value, and the
// values of a row that count.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "flatten/steps.h"

namespace dozaru::flatten {

inline bool left_out(const std::uint64_t* mask, std::int64_t index) { return (mask[index >> 6] >> (index & 63)) & 1u; }

// How many of the bits [begin, end) are set.
inline std::int64_t left_out_between(const std::uint64_t* mask, std::int64_t begin, std::int64_t end) {
    std::int64_t count = 0;
    for (; begin < end && (begin & 63) != 0; ++begin) count += left_out(mask, begin);
    for (; end - begin >= 64; begin += 64) count += std::popcount(mask[begin >> 6]);
    for (; begin < end; ++begin) count += left_out(mask, begin);
    return count;
}

// The mask's values of one row: none (no mask), some, or, when the row
// keeps fewer than its method needs, none either.
struct RowMask {
    const std::uint64_t* bits = nullptr;  // null: every value counts
    std::int64_t start = 0;               // bit of the row's first value
    std::int64_t kept = 0;                // with bits: how many values count
};

inline RowMask row_mask(const std::uint64_t* mask, const Image& image, std::int64_t row, std::int64_t needed) {
    if (mask == nullptr) return {};
    const std::int64_t start = row * image.width;
    const std::int64_t out = left_out_between(mask, start, start + image.width);
    if (out == 0 || image.width - out < needed) return {};
    return {mask, start, image.width - out};
}

// Calls visit(value) for each value of a row that counts.
template <typename Visitor>
Visitor visit_row(const double* line, std::int64_t width, const RowMask& keeps, Visitor visitor) {
    if (keeps.bits == nullptr) {
        for (std::int64_t x = 0; x < width; ++x) visitor(line[x]);
    } else {
        for_kept(keeps.bits, keeps.start, width, [&](std::int64_t x) { visitor(line[x]); });
    }
    return visitor;
}

// count (1 to 64) bits of the mask from bit index on, the first in bit 0.
inline std::uint64_t bits_from(const std::uint64_t* mask, std::int64_t index, std::int64_t count) {
    const int shift = static_cast<int>(index & 63);
    std::uint64_t word = mask[index >> 6] >> shift;
    if (shift != 0 && shift + count > 64) word |= mask[(index >> 6) + 1] << (64 - shift);
    return count < 64 ? word & ((std::uint64_t{1} << count) - 1) : word;
}

// Calls body(column) for each value of a row that the mask keeps, in column
// order: a word of the mask at a time rather than a test per value.
template <typename Body>
void for_kept(const std::uint64_t* mask, std::int64_t start, std::int64_t width, const Body& body) {
    for (std::int64_t x = 0; x < width; x += 64) {
        const std::int64_t count = std::min<std::int64_t>(64, width - x);
        std::uint64_t kept = ~bits_from(mask, start + x, count);
        if (count < 64) kept &= (std::uint64_t{1} << count) - 1;
        for (; kept != 0; kept &= kept - 1) body(x + std::countr_zero(kept));
    }
}

// The columns the mask keeps in both of two rows (whose first bits are
// first and second), 64 at a time from column x on.
inline std::uint64_t kept_in_both(const std::uint64_t* mask, std::int64_t first, std::int64_t second, std::int64_t x,
                                  std::int64_t width) {
    const std::int64_t count = std::min<std::int64_t>(64, width - x);
    const std::uint64_t kept = ~(bits_from(mask, first + x, count) | bits_from(mask, second + x, count));
    return count < 64 ? kept & ((std::uint64_t{1} << count) - 1) : kept;
}

// Calls body(column) for each value of a row that the mask leaves out.
template <typename Body>
void for_left_out(const std::uint64_t* mask, std::int64_t start, std::int64_t width, const Body& body) {
    const std::int64_t end = start + width;
    for (std::int64_t i = start; i < end;) {
        const std::int64_t word_end = std::min(end, (i / 64 + 1) * 64);
        std::uint64_t word = mask[i >> 6] >> (i & 63);
        if (word_end - i < 64) word &= (std::uint64_t{1} << (word_end - i)) - 1;
        for (; word != 0; word &= word - 1) body(i + std::countr_zero(word) - start);
        i = word_end;
    }
}

}  // namespace dozaru::flatten
