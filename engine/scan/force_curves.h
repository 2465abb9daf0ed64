// A force file's curves read from its samples and calibrated as its plan
// says: Z, deflection and force of every point, in the order of the ramp.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "scan/force_plan.h"
#include "scan/sample_source.h"

namespace dozaru {

enum class Segment { extend, retract };

struct ForceCurves {
    std::int64_t curves = 0;
    std::int32_t extend = 0, retract = 0;
    // Curve after curve, each curve's points in the order of the ramp: the
    // extend segment from its far end towards the sample, then the retract
    // segment from the turn away from it.
    std::vector<std::vector<double>> channels;  // each channel in its unit
    std::vector<double> z;                      // in the plan's z_unit (the point's number when it has none)
    std::vector<double> force;                  // nN; empty when not known
    bool short_file = false;                    // samples past the file's end were taken as 0

    std::int64_t points() const { return std::int64_t{extend} + retract; }
    // One curve's values of a series (z, force, a channel).
    std::span<const double> curve(const std::vector<double>& series, std::int64_t index) const {
        return std::span<const double>(series).subspan(static_cast<std::size_t>(index * points()),
                                                       static_cast<std::size_t>(points()));
    }
};

// Reads every channel of every curve. held: how many of the file's bytes the
// source can give (the rest reads as 0 and marks the curves short_file).
// Throws std::bad_alloc when memory runs out.
ForceCurves read_force_curves(const ForcePlan& plan, const SampleSource& source, std::int64_t held);

}  // namespace dozaru
