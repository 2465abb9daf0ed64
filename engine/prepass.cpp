#include "prepass.h"

#include <algorithm>
#include <cmath>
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

// The median of values, which it reorders.
double median_of(std::span<double> values) {
    const std::size_t n = values.size();
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (n % 2 == 1) return *middle;
    const double lower = *std::max_element(values.begin(), middle);
    return (lower + *middle) / 2.0;
}

}  // namespace

void align_rows(std::span<double> values, std::int64_t width, std::int64_t lines) {
    if (width <= 0) return;
    std::vector<double> row_copy(static_cast<std::size_t>(width));
    for (std::int64_t row = 0; row < lines; ++row) {
        double* line = values.data() + row * width;
        std::copy(line, line + width, row_copy.begin());
        const double median = median_of(row_copy);
        for (std::int64_t column = 0; column < width; ++column) line[column] -= median;
    }
}

void auto_range(std::span<double> values, double percent, std::span<double> scratch) {
    const std::size_t n = values.size();
    if (n == 0) return;
    const double last = static_cast<double>(n - 1);
    const auto low_rank = static_cast<std::size_t>(std::floor(percent / 100.0 * last));
    const auto high_rank = std::min(n - 1, static_cast<std::size_t>(std::ceil((100.0 - percent) / 100.0 * last)));
    std::span<double> sorted = scratch.first(n);
    std::copy(values.begin(), values.end(), sorted.begin());
    // Two selections, no sort: the second only among the values above the first.
    const auto low_at = sorted.begin() + static_cast<std::ptrdiff_t>(low_rank);
    std::nth_element(sorted.begin(), low_at, sorted.end());
    const double low = *low_at;
    double high = low;
    if (high_rank > low_rank) {
        const auto high_at = sorted.begin() + static_cast<std::ptrdiff_t>(high_rank);
        std::nth_element(low_at + 1, high_at, sorted.end());
        high = *high_at;
    }
    if (!(high > low)) {
        std::fill(values.begin(), values.end(), 0.0);
        return;
    }
    const double scale = 65535.0 / (high - low);
    for (double& value : values) value = -32768.0 + (value - low) * scale;
}

void store_samples(std::span<const double> values, std::uint8_t* samples) {
    for (double value : values) {
        double rounded = std::round(value);
        if (!(rounded >= -32768.0)) rounded = -32768.0;
        if (rounded > 32767.0) rounded = 32767.0;
        const auto sample = static_cast<std::uint16_t>(static_cast<std::int16_t>(rounded));
        *samples++ = static_cast<std::uint8_t>(sample & 0xFF);
        *samples++ = static_cast<std::uint8_t>(sample >> 8);
    }
}

void apply_prepass(std::span<double> values, std::int64_t width, std::int64_t lines,
                   const ConversionSettings& settings, std::span<double> scratch) {
    if (settings.level != 0) level_plane(values, width, lines);
    if (settings.align != 0) align_rows(values, width, lines);
    if (settings.autorange >= 0.0) auto_range(values, settings.autorange, scratch);
}

}  // namespace dozaru
