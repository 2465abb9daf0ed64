// Scars: pieces of a scan line where the tip skipped or stuck, so that the
// line jumps away from the lines above and below it and back. Found against
// the image's own row-to-row noise and mended from the neighbouring rows,
// before any fit sees them.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "flatten/mask.h"
#include "flatten/prepass.h"
#include "flatten/selection.h"
#include "flatten/steps.h"

namespace dozaru {
namespace flatten {
namespace {

// Counts of the row-to-row differences per whole 16-bit step: values read
// from the file lie on whole steps (2-byte samples) or on 65536ths of one
// (4-byte samples), so no difference reaches past the last step.
constexpr std::size_t difference_steps = 65536;

std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

// The median of |row y + 1 - row y| over every column and row pair. The
// counts per whole step find it in one pass when every difference is
// whole (2-byte samples); otherwise its step's values are selected exactly.
double median_row_difference(const Image& image, PrepassScratch& scratch, const Parallel& parallel) {
    const std::int64_t width = image.width, pairs = image.lines - 1;
    const std::int64_t parts = std::clamp<std::int64_t>(pairs / 16, 1, std::max(1, parallel.threads()));
    const std::int64_t part_rows = ceil_div(pairs, parts);
    if (scratch.differences.size() < static_cast<std::size_t>(parts) * difference_steps)
        scratch.differences.resize(static_cast<std::size_t>(parts) * difference_steps);
    std::atomic<bool> fractional{false};
    auto rows_of = [&](std::int64_t part) {
        return std::pair{part * part_rows, std::min(pairs, (part + 1) * part_rows)};
    };
    parallel.run(parts, [&](std::int64_t part) {
        std::uint32_t* counts = scratch.differences.data() + static_cast<std::size_t>(part) * difference_steps;
        std::fill(counts, counts + difference_steps, 0u);
        bool whole = true;
        const auto [first, last] = rows_of(part);
        for (std::int64_t y = first; y < last; ++y) {
            const double* upper = image.row(y);
            const double* lower = image.row(y + 1);
            for (std::int64_t x = 0; x < width; ++x) {
                const double difference = std::fabs(lower[x] - upper[x]);
                // Truncation is the floor of a difference, and cheaper than
                // floor(); NaN and the far ones go in the last step. The
                // step is made as an int, which takes one instruction (an
                // unsigned 64-bit one takes several), without a branch.
                const double last = static_cast<double>(difference_steps - 1);
                const int step = static_cast<int>(difference < last ? difference : last);
                whole &= static_cast<double>(step) == difference;
                ++counts[step];
            }
        }
        if (!whole) fractional = true;
    });
    std::uint32_t* counts = scratch.differences.data();
    for (std::int64_t part = 1; part < parts; ++part)
        for (std::size_t b = 0; b < difference_steps; ++b)
            counts[b] += scratch.differences[static_cast<std::size_t>(part) * difference_steps + b];

    const Ranks ranks = median_ranks(static_cast<std::size_t>(width * pairs));
    std::array<double, 2> found{};
    std::size_t below = 0, b = 0;
    for (int r = 0; r < ranks.count; ++r) {
        const std::size_t rank = ranks.at[static_cast<std::size_t>(r)];
        while (b + 1 < difference_steps && below + counts[b] <= rank) below += counts[b++];
        found[static_cast<std::size_t>(r)] = static_cast<double>(b);
        if (!fractional) continue;
        // The values of that step, selected exactly.
        reserve_slots(scratch, static_cast<int>(parts));
        const auto each = [&](std::int64_t part, auto visitor) {
            const auto [first, last] = rows_of(part);
            for (std::int64_t y = first; y < last; ++y) {
                const double* upper = image.row(y);
                const double* lower = image.row(y + 1);
                for (std::int64_t x = 0; x < width; ++x) visitor(std::fabs(lower[x] - upper[x]));
            }
            return visitor;
        };
        const ValueSet<decltype(each)> set{each, parts, scratch.slots.data(), scratch.gathered.data(), &parallel};
        const double low = static_cast<double>(b);
        const double high = b + 1 < difference_steps ? std::nextafter(low + 1.0, 0.0) : std::numeric_limits<double>::max();
        found[static_cast<std::size_t>(r)] =
            select_between<false>(set, low, high, counts[b], Ranks{{rank - below, 0}, 1})[0];
    }
    return median_of(ranks, found);
}

// The mean of |row y + 1 - row y|, summed row by row in row order.
double mean_row_difference(const Image& image, PrepassScratch& scratch, const Parallel& parallel) {
    double total = 0.0;
    const std::int64_t width = image.width;
    sum_rows(
        parallel, image.lines - 1, scratch,
        [&](std::int64_t y, double* sums) {
            const double* upper = image.row(y);
            const double* lower = image.row(y + 1);
            double sum = 0.0;
            for (std::int64_t x = 0; x < width; ++x) sum += std::fabs(lower[x] - upper[x]);
            sums[0] = sum;
        },
        [&](std::int64_t, const double* sums) { total += sums[0]; });
    return total / static_cast<double>(width * (image.lines - 1));
}

// Marks the scars of rows [begin, end) in the mask, whose words from
// begin's first bit are the block's own; returns how many pieces it marked.
std::int64_t mark_scars(const Image& image, std::int64_t begin, std::int64_t end, double limit, std::uint64_t* mask) {
    const std::int64_t width = image.width;
    const std::int64_t first_word = begin * width / 64, last_word = ceil_div(end * width, 64);
    std::fill(mask + first_word, mask + last_word, std::uint64_t{0});
    std::int64_t pieces = 0;
    for (std::int64_t y = std::max<std::int64_t>(begin, 1); y < std::min(end, image.lines - 1); ++y) {
        const double* above = image.row(y - 1);
        const double* line = image.row(y);
        const double* below = image.row(y + 1);
        const std::int64_t start = y * width;
        auto mark = [&](std::int64_t from, std::int64_t to) {
            if (to - from < minimum_scar_length) return;
            ++pieces;
            for (std::int64_t x = from; x < to; ++x) mask[(start + x) >> 6] |= std::uint64_t{1} << ((start + x) & 63);
        };
        int run_direction = 0;
        std::int64_t run_start = 0;
        for (std::int64_t x = 0; x < width; ++x) {
            const double up = line[x] - above[x], down = line[x] - below[x];
            const int direction = up > limit && down > limit ? 1 : (up < -limit && down < -limit ? -1 : 0);
            if (direction == run_direction) continue;
            if (run_direction != 0) mark(run_start, x);
            run_direction = direction;
            run_start = x;
        }
        if (run_direction != 0) mark(run_start, width);
    }
    return pieces;
}

}  // namespace
}  // namespace flatten

using namespace flatten;

std::int64_t mend_scars(std::span<double> values, std::int64_t width, std::int64_t lines, double k,
                        PrepassScratch& scratch, const Parallel& parallel) {
    if (width < minimum_scar_length || lines < 3 || !(k > 0.0)) return 0;
    const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(lines);
    if (values.size() < count) return 0;
    reserve_slots(scratch, std::max(1, parallel.threads()));
    if (scratch.scar_marks.size() < (count + 63) / 64) scratch.scar_marks.resize((count + 63) / 64);
    const Image image{values.data(), width, lines};
    // An image whose rows mostly repeat each other exactly has a median of
    // 0: its mean difference is the noise it is measured against.
    double typical = median_row_difference(image, scratch, parallel);
    if (!(typical > 0.0)) typical = mean_row_difference(image, scratch, parallel);
    const double limit = k * typical;
    if (!(limit > 0.0) || !std::isfinite(limit)) return 0;

    std::uint64_t* mask = scratch.scar_marks.data();
    std::atomic<std::int64_t> pieces{0};
    // Found on the rows as they are, before any is mended.
    for_row_blocks(parallel, 0, lines, [&](std::int64_t begin, std::int64_t end, std::size_t) {
        pieces += mark_scars(image, begin, end, limit, mask);
    });
    if (pieces == 0) return 0;
    // Even rows first, from odd rows as they were; then odd rows, from even
    // rows as mended: the same values whatever ran the rows.
    for (const std::int64_t parity : {0, 1}) {
        const std::int64_t rows = (lines - parity + 1) / 2;
        for_blocks(parallel, 0, rows, 1, [&](std::int64_t begin, std::int64_t end, std::size_t) {
            for (std::int64_t r = begin; r < end; ++r) {
                const std::int64_t y = 2 * r + parity;
                if (y == 0 || y + 1 >= lines) continue;
                double* line = image.row(y);
                const double* above = image.row(y - 1);
                const double* below = image.row(y + 1);
                for_left_out(mask, y * width, width, [&](std::int64_t x) { line[x] = (above[x] + below[x]) / 2.0; });
            }
        });
    }
    return pieces;
}

}  // namespace dozaru
