// Levelling and range steps on an image's samples before the tone map, as
// raw height data need them: a tilt, row offsets and a range far narrower
// than 16 bits.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "records.h"

namespace dozaru {

// True when any pre-pass step is in force.
bool prepass_wanted(const ConversionSettings& settings);

// Working memory of the selections, taken once for the largest image so
// that the steps themselves never allocate.
struct PrepassScratch {
    std::vector<double> values;  // one bucket's values
    std::vector<std::uint32_t> bucket_sizes;
    bool reserve(std::size_t count);  // false when memory is short
};

// values: width x lines, stored order (row 0 first), in 16-bit units.

// Subtracts the least-squares plane a + b * column + c * row.
void level_plane(std::span<double> values, std::int64_t width, std::int64_t lines);

// Subtracts from each row its median (for an even count, the mean of the
// two middle values).
void align_rows(std::span<double> values, std::int64_t width, std::int64_t lines, PrepassScratch& scratch);

// Every correction the settings ask for (levelling, then row alignment), in
// place, before any auto range.
void correct_image(std::span<double> values, std::int64_t width, std::int64_t lines,
                   const ConversionSettings& settings, PrepassScratch& scratch);

// Stretches the range between the percentiles percent and 100 - percent to
// the full 16 bits; everything 0 when that range is empty.
void auto_range(std::span<double> values, double percent, PrepassScratch& scratch);

// The same as a mapping, value -> -32768 + (value - low) * scale, for
// store_samples to apply on its way (one pass over the values fewer).
struct RangeMap {
    double low = 0.0, scale = 0.0;
    bool empty = true;  // every value becomes 0
    double operator()(double value) const { return empty ? 0.0 : -32768.0 + (value - low) * scale; }
};
RangeMap find_auto_range(std::span<const double> values, double percent, PrepassScratch& scratch);

// Rounds each value to the nearest integer (halves away from zero), clamps
// it to the 16-bit range and stores it as a little-endian sample.
void store_samples(std::span<const double> values, std::uint8_t* samples);
void store_samples(std::span<const double> values, std::uint8_t* samples, RangeMap map);

}  // namespace dozaru
