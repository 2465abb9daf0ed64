#include "prepass.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <vector>

namespace dozaru {

bool prepass_wanted(const ConversionSettings& settings) {
    return settings.level != 0 || settings.align != 0 || settings.autorange >= 0.0;
}

void level_plane(std::span<double> values, std::int64_t width, std::int64_t lines) {
    if (width <= 0 || lines <= 0) return;
    // On a full grid the centred column and row are orthogonal, so the
    // plane's slopes are two independent one-variable fits.
    const double mean_column = (width - 1) / 2.0, mean_row = (lines - 1) / 2.0;
    double sum = 0.0, column_moment = 0.0, row_moment = 0.0;
    for (std::int64_t row = 0; row < lines; ++row) {
        const double* line = values.data() + row * width;
        double row_sum = 0.0, row_column_moment = 0.0;
        for (std::int64_t column = 0; column < width; ++column) {
            row_sum += line[column];
            row_column_moment += (column - mean_column) * line[column];
        }
        sum += row_sum;
        column_moment += row_column_moment;
        row_moment += (row - mean_row) * row_sum;
    }
    const double w = static_cast<double>(width), h = static_cast<double>(lines);
    // Sum of (column - mean)^2 over the grid: lines * width (width^2 - 1) / 12.
    const double column_spread = h * w * (w * w - 1.0) / 12.0;
    const double row_spread = w * h * (h * h - 1.0) / 12.0;
    const double b = column_spread > 0.0 ? column_moment / column_spread : 0.0;
    const double c = row_spread > 0.0 ? row_moment / row_spread : 0.0;
    const double a = sum / (w * h) - b * mean_column - c * mean_row;
    for (std::int64_t row = 0; row < lines; ++row) {
        double* line = values.data() + row * width;
        const double base = a + c * static_cast<double>(row);
        for (std::int64_t column = 0; column < width; ++column) line[column] -= base + b * static_cast<double>(column);
    }
}

namespace {

// The values of the given ranks (ascending) among values, exactly as a full
// sort would give them, without sorting: a pass of counts over value
// buckets finds the bucket of each rank, and only that bucket's values are
// ordered. scratch holds at least values.size() numbers.
template <std::size_t count>
std::array<double, count> select_ranks(std::span<const double> values, std::array<std::size_t, count> ranks,
                                       PrepassScratch& scratch) {
    std::array<double, count> found{};
    // Without branches: on noisy data a comparison's outcome is a coin toss.
    double least = values.front(), most = values.front();
    for (double value : values) {
        least = std::min(least, value);
        most = std::max(most, value);
    }
    if (!(most > least)) {
        found.fill(least);
        return found;
    }
    const std::size_t n = values.size();
    const std::size_t bucket_count = std::clamp<std::size_t>(n / 8, 16, 65536);
    const double scale = static_cast<double>(bucket_count) / (most - least);
    // The scratch was reserved for the largest image: these do not allocate.
    scratch.bucket_sizes.assign(bucket_count, 0);
    // Monotonic in the value, so the buckets keep the values' order.
    auto bucket_of = [&](double value) {
        return static_cast<std::uint32_t>(std::min<std::int64_t>(static_cast<std::int64_t>(bucket_count) - 1,
                                                                 static_cast<std::int64_t>((value - least) * scale)));
    };
    for (double value : values) ++scratch.bucket_sizes[bucket_of(value)];
    // The bucket of each rank (ranks ascend), and where its values go.
    std::array<std::uint32_t, count> bucket_of_rank{};
    std::array<std::size_t, count> before_rank{}, start{};
    std::size_t before = 0, total = 0;
    std::uint32_t bucket = 0;
    for (std::size_t r = 0; r < count; ++r) {
        while (before + scratch.bucket_sizes[bucket] <= ranks[r]) before += scratch.bucket_sizes[bucket++];
        bucket_of_rank[r] = bucket;
        before_rank[r] = before;
        if (r > 0 && bucket == bucket_of_rank[r - 1]) {
            start[r] = start[r - 1];
        } else {
            start[r] = total;
            total += scratch.bucket_sizes[bucket];
        }
    }
    // One pass gathers the values of every bucket wanted.
    scratch.values.resize(total);
    std::array<std::size_t, count> filled = start;
    for (double value : values) {
        const std::uint32_t b = bucket_of(value);
        for (std::size_t r = 0; r < count; ++r)
            if (b == bucket_of_rank[r]) {
                scratch.values[filled[r]++] = value;
                break;
            }
    }
    for (std::size_t r = 0; r < count; ++r) {
        const auto first = scratch.values.begin() + static_cast<std::ptrdiff_t>(start[r]);
        const auto at = first + static_cast<std::ptrdiff_t>(ranks[r] - before_rank[r]);
        std::nth_element(first, at, first + static_cast<std::ptrdiff_t>(scratch.bucket_sizes[bucket_of_rank[r]]));
        found[r] = *at;
    }
    return found;
}

}  // namespace

bool PrepassScratch::reserve(std::size_t count) {
    try {
        // A bucket may hold every value when they bunch together.
        values.reserve(count);
        bucket_sizes.reserve(65536);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void align_rows(std::span<double> values, std::int64_t width, std::int64_t lines, PrepassScratch& scratch) {
    if (width <= 0) return;
    const auto n = static_cast<std::size_t>(width);
    for (std::int64_t row = 0; row < lines; ++row) {
        const std::span<double> line = values.subspan(static_cast<std::size_t>(row * width), n);
        double median = 0.0;
        if (n % 2 == 1) {
            median = select_ranks<1>(line, {n / 2}, scratch)[0];
        } else {
            const auto middle = select_ranks<2>(line, {n / 2 - 1, n / 2}, scratch);
            median = (middle[0] + middle[1]) / 2.0;
        }
        for (double& value : line) value -= median;
    }
}

void correct_image(std::span<double> values, std::int64_t width, std::int64_t lines,
                   const ConversionSettings& settings, PrepassScratch& scratch) {
    if (settings.level != 0) level_plane(values, width, lines);
    if (settings.align != 0) align_rows(values, width, lines, scratch);
}

RangeMap find_auto_range(std::span<const double> values, double percent, PrepassScratch& scratch) {
    const std::size_t n = values.size();
    if (n == 0) return {};
    const double last = static_cast<double>(n - 1);
    const auto low_rank = static_cast<std::size_t>(std::floor(percent / 100.0 * last));
    const auto high_rank = std::min(n - 1, static_cast<std::size_t>(std::ceil((100.0 - percent) / 100.0 * last)));
    const auto [low, high] = select_ranks<2>(values, {low_rank, high_rank}, scratch);
    if (!(high > low)) return {};
    return {low, 65535.0 / (high - low), false};
}

void auto_range(std::span<double> values, double percent, PrepassScratch& scratch) {
    const RangeMap map = find_auto_range(values, percent, scratch);
    for (double& value : values) value = map(value);
}

namespace {

// Clamped first, so the conversion cannot overflow; then rounded half away
// from zero by the truncated value and its remainder.
inline void store_one(double value, std::uint8_t* samples) {
    if (!(value >= -32768.0)) value = -32768.0;
    if (value > 32767.0) value = 32767.0;
    auto whole = static_cast<std::int32_t>(value);
    const double rest = value - whole;
    whole += static_cast<std::int32_t>(rest >= 0.5) - static_cast<std::int32_t>(rest <= -0.5);
    const auto sample = static_cast<std::uint16_t>(static_cast<std::int16_t>(whole));
    samples[0] = static_cast<std::uint8_t>(sample & 0xFF);
    samples[1] = static_cast<std::uint8_t>(sample >> 8);
}

}  // namespace

void store_samples(std::span<const double> values, std::uint8_t* samples) {
    for (double value : values) {
        store_one(value, samples);
        samples += 2;
    }
}

void store_samples(std::span<const double> values, std::uint8_t* samples, RangeMap map) {
    for (double value : values) {
        store_one(map(value), samples);
        samples += 2;
    }
}

}  // namespace dozaru
