// The auto range: the values between two percentiles stretched to the full
// 16 bits, and the values stored as samples.
#include <algorithm>
#include <cmath>

#include "flatten/prepass.h"
#include "flatten/selection.h"
#include "flatten/steps.h"

namespace dozaru {

using namespace flatten;

RangeMap find_auto_range(std::span<const double> values, double percent, PrepassScratch& scratch,
                         const Parallel& parallel) {
    const std::size_t n = values.size();
    if (n == 0) return {};
    const double last = static_cast<double>(n - 1);
    const auto low_rank = static_cast<std::size_t>(std::floor(percent / 100.0 * last));
    const auto high_rank = std::min(n - 1, static_cast<std::size_t>(std::ceil((100.0 - percent) / 100.0 * last)));
    // Parts of at least 2^16 values, one a task.
    const int threads = std::max(1, parallel.threads());
    const std::int64_t parts = std::clamp<std::int64_t>(static_cast<std::int64_t>(n >> 16), 1, threads);
    reserve_slots(scratch, threads);
    const std::size_t part_size = (n + static_cast<std::size_t>(parts) - 1) / static_cast<std::size_t>(parts);
    const double* data = values.data();
    const auto each = [data, n, part_size](std::int64_t part, auto visitor) {
        const std::size_t begin = static_cast<std::size_t>(part) * part_size;
        const std::size_t end = std::min(n, begin + part_size);
        for (std::size_t i = begin; i < end; ++i) visitor(data[i]);
        return visitor;
    };
    const ValueSet<decltype(each)> set{each, parts, scratch.slots.data(), scratch.gathered.data(), &parallel};
    Ranks ranks;
    std::size_t counted = 0;
    const auto [low, high] =
        select_ranks(set, [&](std::size_t) { return Ranks{{low_rank, high_rank}, 2}; }, ranks, counted);
    // Ends that coincide map every value to the middle; the value is kept
    // for the colour scale, which is then drawn around it.
    if (!(high > low)) return {low, 0.0, true};
    return {low, 65535.0 / (high - low), false};
}

void auto_range(std::span<double> values, double percent, PrepassScratch& scratch) {
    const RangeMap map = find_auto_range(values, percent, scratch);
    for (double& value : values) value = map(value);
}

namespace {

inline void store_one(double value, std::uint8_t* samples) {
    const auto sample = static_cast<std::uint16_t>(stored_sample(value));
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
