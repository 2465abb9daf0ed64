// What the pre-pass steps share inside the engine: the sizes of their
// working memory, the methods in force, the image they work on and the rows
// they hand out to threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/parallel.h"
#include "base/records.h"
#include "flatten/prepass.h"

namespace dozaru::flatten {

// Selections: at most this many buckets, and the values of the buckets
// wanted are ordered only when there are at most this many of them;
// otherwise the bucket is split again.
constexpr std::size_t most_buckets = 16384;
constexpr std::size_t gather_limit = 32768;
// Rows whose sums are held at once: a multiple of 64 (see for_row_blocks).
constexpr std::int64_t window_rows = 1024;
constexpr std::size_t sums_per_row = 16;
// A fit term whose pivot falls below this share of its own square sum is
// not determined by the values in the fit; it is left out.
constexpr double pivot_floor = 1e-10;

// The methods by their numbers, as the steps count them.
inline int level_of(const ConversionSettings& settings) { return static_cast<int>(settings.level); }
inline int align_of(const ConversionSettings& settings) { return static_cast<int>(settings.align); }

// Blocks of rows [first, last) for body(first, last, block): every block
// but the last a multiple of 64 rows, so when first is a multiple of 64 no
// two blocks share a 64-bit word of the mask. block numbers the scratch
// slot to use.
template <typename Body>
void for_row_blocks(const Parallel& parallel, std::int64_t first, std::int64_t last, const Body& body) {
    for_blocks(parallel, first, last, 64, body);
}

// Row sums for windows of rows, made in parallel and handed to combine in
// row order, so that a total comes out the same whatever ran the blocks.
// row_sums(row, sums) makes one row's; or row_sums(row, count, sums) makes
// those of count rows (1 or 2) from row on, row k's at sums + k *
// sums_per_row: two rows' sums at once are two chains of additions the
// processor overlaps, each still in its own row's order.
template <typename RowSums, typename Combine>
void sum_rows(const Parallel& parallel, std::int64_t lines, PrepassScratch& scratch, const RowSums& row_sums,
              const Combine& combine) {
    constexpr bool in_pairs = std::is_invocable_v<const RowSums&, std::int64_t, int, double*>;
    for (std::int64_t first = 0; first < lines; first += window_rows) {
        const std::int64_t last = std::min(lines, first + window_rows);
        for_row_blocks(parallel, first, last, [&](std::int64_t begin, std::int64_t end, std::size_t) {
            for (std::int64_t row = begin; row < end;) {
                double* sums = scratch.partials.data() + (row - first) * sums_per_row;
                if constexpr (in_pairs) {
                    const int count = row + 1 < end ? 2 : 1;
                    row_sums(row, count, sums);
                    row += count;
                } else {
                    row_sums(row, sums);
                    ++row;
                }
            }
        });
        for (std::int64_t row = first; row < last; ++row)
            combine(row, static_cast<const double*>(scratch.partials.data() + (row - first) * sums_per_row));
    }
}

// An image's values, width x lines, row 0 first.
struct Image {
    double* values;
    std::int64_t width, lines;
    double* row(std::int64_t y) const { return values + y * width; }
};

// The scratch's slots and sums for up to `threads` tasks at once.
void reserve_slots(PrepassScratch& scratch, int threads);

}  // namespace dozaru::flatten
