// Levelling and range steps on an image's samples before the tone map, as
// raw height data need them: a tilt, row offsets and a range far narrower
// than 16 bits.
#pragma once

#include <cstdint>
#include <span>

#include "records.h"

namespace dozaru {

// True when any pre-pass step is in force.
bool prepass_wanted(const ConversionSettings& settings);

// values: width x lines, stored order (row 0 first), in 16-bit units.

// Subtracts the least-squares plane a + b * column + c * row.
void level_plane(std::span<double> values, std::int64_t width, std::int64_t lines);

// Subtracts from each row its median (for an even count, the mean of the
// two middle values).
void align_rows(std::span<double> values, std::int64_t width, std::int64_t lines);

// Stretches the range between the percentiles percent and 100 - percent to
// the full 16 bits; everything 0 when that range is empty. scratch holds at
// least as many values.
void auto_range(std::span<double> values, double percent, std::span<double> scratch);

// Rounds each value to the nearest integer (halves away from zero), clamps
// it to the 16-bit range and stores it as a little-endian sample.
void store_samples(std::span<const double> values, std::uint8_t* samples);

// The steps in force, in their order; scratch as for auto_range.
void apply_prepass(std::span<double> values, std::int64_t width, std::int64_t lines,
                   const ConversionSettings& settings, std::span<double> scratch);

}  // namespace dozaru
