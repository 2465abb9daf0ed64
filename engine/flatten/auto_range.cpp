// The auto range: the values between two percentiles stretched to the full
// 16 bits, and the values stored as samples.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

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

// Values [first, last) as samples from out on; out may lie over those
// values, as long as it lags them: a sample is written over values already
// read.
void store_run(const double* values, std::int64_t first, std::int64_t last, std::uint8_t* out,
               const std::optional<RangeMap>& map) {
    if (!map) {
        for (std::int64_t i = first; i < last; ++i, out += 2) store_one(values[i], out);
    } else if (map->empty) {
        std::fill(out, out + 2 * (last - first), std::uint8_t{0});
    } else {
        const double low = map->low, scale = map->scale;
        for (std::int64_t i = first; i < last; ++i, out += 2) store_one(-32768.0 + (values[i] - low) * scale, out);
    }
}

}  // namespace

void store_samples(std::span<const double> values, std::uint8_t* samples) {
    store_run(values.data(), 0, static_cast<std::int64_t>(values.size()), samples, std::nullopt);
}

void store_samples(std::span<const double> values, std::uint8_t* samples, RangeMap map) {
    store_run(values.data(), 0, static_cast<std::int64_t>(values.size()), samples, map);
}

void store_samples(std::span<const double> values, std::uint8_t* samples, const std::optional<RangeMap>& map,
                   const Parallel& parallel) {
    const auto n = static_cast<std::int64_t>(values.size());
    const auto* value_bytes = reinterpret_cast<const std::uint8_t*>(values.data());
    const bool apart = samples + 2 * n <= value_bytes || samples >= value_bytes + 8 * n;
    if (!apart && samples != value_bytes) {
        store_run(values.data(), 0, n, samples, map);
        return;
    }
    // In place, each strip first writes its samples at the start of its own
    // values, which it alone reads; then the strips close up in order, each
    // onto samples and values no strip needs any more.
    const int threads = std::max(1, parallel.threads());
    std::vector<std::array<std::int64_t, 2>> strips(static_cast<std::size_t>(threads));
    for_blocks(parallel, 0, n, 1, [&](std::int64_t first, std::int64_t last, std::size_t strip) {
        strips[strip] = {first, last};
        store_run(values.data(), first, last, samples + (apart ? 2 : 8) * first, map);
    });
    if (apart) return;
    for (const auto& [first, last] : strips)
        if (first > 0) std::memmove(samples + 2 * first, samples + 8 * first, static_cast<std::size_t>(2 * (last - first)));
}

}  // namespace dozaru
