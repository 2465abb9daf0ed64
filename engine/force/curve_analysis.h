// What a force curve tells: its adhesion, its largest force, and the
// Young's modulus of the Hertz model fitted to its extend segment.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "base/records.h"
#include "scan/force_plan.h"

namespace dozaru {

// The share of a segment, at its far end from the sample, that gives its baseline.
inline constexpr double baseline_share = 0.2;

struct CurveResults {
    // Depth of the retract segment's minimum below its baseline, and the
    // extend segment's maximum above its own, in the force unit (nN, or the
    // deflection's unit when the force is not known).
    double adhesion = 0.0;
    double max_force = 0.0;
};

// segment values in ramp order: the extend then the retract segment.
CurveResults curve_results(std::span<const double> values, std::int32_t extend, std::int32_t retract);

// The tip of a Hertz fit: a sphere of radius (nm) or a cone of half angle (radians).
struct HertzTip {
    TipShape shape = TipShape::none;
    double size = 0.0;
};

struct HertzFit {
    double modulus = 0.0;  // kPa
    double contact_z = 0.0;  // nm
    int points = 0;          // points in contact that the fit took
};

// Fits F = (4/3) E/(1-nu^2) sqrt(R) d^1.5 (sphere) or (2/pi) E/(1-nu^2)
// tan(a) d^2 (cone) to the extend segment: z (nm, towards the sample) and
// deflection (nm), force = spring_constant * deflection (nN), indentation
// d = z - z0 - (deflection - baseline). The contact point z0 is the one of
// least squares within a window around the last point before the force's
// maximum at which the force is at its baseline; the fit runs from the
// baseline's end to that maximum. None when the segment shows no contact.
std::optional<HertzFit> fit_hertz(std::span<const double> z, std::span<const double> deflection,
                                  double spring_constant, const HertzTip& tip, double poisson);

// "sphere:R" (R in nm above 0) or "cone:DEG" (DEG above 0 and below 90), any
// case; none for anything else. An empty text is the header's tip.
std::optional<ModulusOptions> read_modulus_options(std::string_view text);

// The tip a fit takes: the options' own, else the header's.
HertzTip hertz_tip(const ModulusOptions& options, const ForcePlan& plan);

}  // namespace dozaru
