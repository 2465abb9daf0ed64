/*
 * Works out per-curve figures: the extend segment's peak force and the retract segment's adhesion,
 * each against a baseline taken from one end of its segment, and a Hertz modulus fit. The fit
 * turns deflection into force, finds the force's peak and the point where it last sat at its
 * baseline, then searches for the contact point whose least-squares residual is smallest: a coarse
 * scan, then a golden-section search. The amplitude at that contact point, divided by the tip's
 * geometry factor, gives the modulus. The tip comes from parsed option text, else from the plan's
 * header.
 */
#include "force/curve_analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <vector>

#include "base/numbers.h"

namespace dozaru {
namespace {

// At least one point, so a mean is always taken over something: 100 points give 20, and 3 points
// give 0.6, which truncates to 0 and becomes 1.
std::size_t baseline_points(std::size_t points) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(points) * baseline_share));
}

// An empty span gives 0 rather than dividing by zero.
double mean(std::span<const double> values) {
    return values.empty() ? 0.0 : std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

// The fit's sum of squares for contact point z0, and the amplitude of least
// squares it gives: force = amplitude * indentation^power.
struct Trial {
    double squares = 0.0;
    double amplitude = 0.0;
    int points = 0;
};

// Least squares for f = A*g gives A = fg/gg. The residual is expanded as ff - 2A*fg + A^2*gg, so
// one pass over the points is enough. Points that do not indent have g = 0, but their force still
// adds to the residual.
Trial trial(double z0, std::span<const double> z, std::span<const double> deflection, std::span<const double> force,
            double baseline, double power) {
    double fg = 0.0, gg = 0.0, ff = 0.0;
    int points = 0;
    for (std::size_t i = 0; i < z.size(); ++i) {
        // The stage's travel past z0, less the cantilever's own bend from its baseline.
        const double indentation = z[i] - z0 - (deflection[i] - baseline);
        // The two powers the tips take, without pow's cost on every point of every trial.
        const double g = indentation <= 0.0 ? 0.0
                         : power == 2.0     ? indentation * indentation
                                            : indentation * std::sqrt(indentation);
        fg += force[i] * g;
        gg += g * g;
        ff += force[i] * force[i];
        points += indentation > 0.0 ? 1 : 0;
    }
    Trial out;
    // A is kept at 0 or above. When no point indents, gg is 0, so A is 0 and squares equals ff.
    out.amplitude = gg > 0.0 ? std::max(0.0, fg / gg) : 0.0;
    out.squares = ff - 2.0 * out.amplitude * fg + out.amplitude * out.amplitude * gg;
    out.points = points;
    return out;
}

}  // namespace

// extend + retract must not exceed values.size(). The peak is measured from the start of extend,
// and the adhesion from the end of retract.
CurveResults curve_results(std::span<const double> values, std::int32_t extend, std::int32_t retract) {
    CurveResults results;
    const std::span<const double> ext = values.first(static_cast<std::size_t>(extend));
    const std::span<const double> ret = values.subspan(static_cast<std::size_t>(extend), static_cast<std::size_t>(retract));
    if (!ext.empty()) results.max_force = *std::max_element(ext.begin(), ext.end()) - mean(ext.first(baseline_points(ext.size())));
    if (!ret.empty()) results.adhesion = mean(ret.last(baseline_points(ret.size()))) - *std::min_element(ret.begin(), ret.end());
    return results;
}

std::optional<HertzFit> fit_hertz(std::span<const double> z, std::span<const double> deflection,
                                  double spring_constant, const HertzTip& tip, double poisson) {
    const std::size_t n = std::min(z.size(), deflection.size());
    const std::size_t base = baseline_points(n);
    // Needs at least base + 3 points. For n = 10, base is 2, so fewer than 5 points gives no fit.
    if (tip.shape == TipShape::none || !(tip.size > 0.0) || n < base + 3 || !(spring_constant > 0.0)) return std::nullopt;
    const double baseline = mean(deflection.first(base));
    std::vector<double> force(n);
    for (std::size_t i = 0; i < n; ++i) force[i] = spring_constant * (deflection[i] - baseline);
    // The peak is looked for only after the baseline points.
    const std::size_t top = static_cast<std::size_t>(std::max_element(force.begin() + static_cast<std::ptrdiff_t>(base), force.end()) - force.begin());
    if (!(force[top] > 0.0) || top <= base) return std::nullopt;
    // The last point before the maximum where the force is back at its baseline.
    std::size_t contact = top;
    while (contact > base && force[contact] > 0.0) --contact;

    // The fit runs from the baseline's end to the peak, both included.
    const std::span<const double> fit_z = z.subspan(base, top + 1 - base);
    const std::span<const double> fit_deflection = deflection.subspan(base, top + 1 - base);
    const std::span<const double> fit_force = std::span<const double>(force).subspan(base, top + 1 - base);
    const double power = tip.shape == TipShape::sphere ? 1.5 : 2.0;
    // The contact point of least squares: a coarse look over the points
    // between the baseline's end and halfway from the crossing to the
    // maximum, then a golden-section search between the best one's neighbours.
    const std::size_t last = (contact + top) / 2;
    // About 32 coarse steps. For base 20 and last 100, the stride is 2.
    const std::size_t stride = std::max<std::size_t>(1, (last - base) / 32);
    std::size_t best = contact;
    // Starting from the crossing point means the scan can only improve on it.
    double best_squares = trial(z[contact], fit_z, fit_deflection, fit_force, baseline, power).squares;
    for (std::size_t i = base; i <= last; i += stride) {
        const double squares = trial(z[i], fit_z, fit_deflection, fit_force, baseline, power).squares;
        if (squares < best_squares) {
            best_squares = squares;
            best = i;
        }
    }
    // The bracket is the best point's stride neighbours, clamped to base and top.
    double low = z[best > base + stride ? best - stride : base];
    double high = z[std::min(best + stride, top)];
    const double ratio = (std::sqrt(5.0) - 1.0) / 2.0;
    // The inner points sit at 0.382 and 0.618 of the bracket. Each step keeps the side with the
    // lower residual and reuses one trial. After 48 steps the bracket is about 1e-10 of its first
    // width.
    double a = high - ratio * (high - low), b = low + ratio * (high - low);
    double fa = trial(a, fit_z, fit_deflection, fit_force, baseline, power).squares;
    double fb = trial(b, fit_z, fit_deflection, fit_force, baseline, power).squares;
    for (int k = 0; k < 48; ++k) {
        if (fa < fb) {
            high = b;
            b = a;
            fb = fa;
            a = high - ratio * (high - low);
            fa = trial(a, fit_z, fit_deflection, fit_force, baseline, power).squares;
        } else {
            low = a;
            a = b;
            fa = fb;
            b = low + ratio * (high - low);
            fb = trial(b, fit_z, fit_deflection, fit_force, baseline, power).squares;
        }
    }
    const double z0 = (low + high) / 2.0;
    const Trial fit = trial(z0, fit_z, fit_deflection, fit_force, baseline, power);
    if (fit.points < 3 || !(fit.amplitude > 0.0)) return std::nullopt;
    // These are the prefactors from the header's formulas. Dividing by them and multiplying by 1 -
    // nu^2 gives E.
    const double geometry = tip.shape == TipShape::sphere ? 4.0 / 3.0 * std::sqrt(tip.size)
                                                          : 2.0 / std::numbers::pi * std::tan(tip.size);
    // nN/nm^2 is GPa: 10^6 kPa.
    HertzFit out;
    out.modulus = fit.amplitude / geometry * (1.0 - poisson * poisson) * 1e6;
    out.contact_z = z0;
    out.points = fit.points;
    // Rejects infinite or NaN moduli.
    if (!std::isfinite(out.modulus)) return std::nullopt;
    return out;
}

// Empty text gives default options. Otherwise the size must be a finite decimal above 0, and for a
// cone also below 90.
std::optional<ModulusOptions> read_modulus_options(std::string_view text) {
    ModulusOptions options;
    if (text.empty()) return options;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view shape = text.substr(0, colon);
    double size = 0.0;
    if (!read_whole_decimal(text.substr(colon + 1), size) || !std::isfinite(size) || size <= 0.0) return std::nullopt;
    if (equals_ignoring_case(shape, "sphere")) {
        options.tip = ModulusOptions::Tip::sphere;
    } else if (equals_ignoring_case(shape, "cone") && size < 90.0) {
        options.tip = ModulusOptions::Tip::cone;
    } else {
        return std::nullopt;
    }
    options.size = size;
    return options;
}

// Cone degrees become radians, so 30 gives about 0.5236. With neither source holding a tip, the
// result has shape none, and fit_hertz rejects that.
HertzTip hertz_tip(const ModulusOptions& options, const ForcePlan& plan) {
    switch (options.tip) {
    case ModulusOptions::Tip::sphere: return {TipShape::sphere, options.size};
    case ModulusOptions::Tip::cone: return {TipShape::cone, options.size * std::numbers::pi / 180.0};
    case ModulusOptions::Tip::header: break;
    }
    if (plan.tip_shape == TipShape::sphere) return {TipShape::sphere, *plan.tip_radius};
    if (plan.tip_shape == TipShape::cone) return {TipShape::cone, *plan.tip_half_angle};
    return {};
}

}  // namespace dozaru
