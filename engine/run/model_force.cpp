#include "run/model_force.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "base/numbers.h"

namespace dozaru {
namespace {

// One segment's curves, in file order: a JPK segment folder, or the whole
// of an Igor force wave, whose segments are not labelled.
struct RecordedSegment {
    std::string label;
    std::vector<const ModelCurve*> curves;

    const ModelCurve* curve(const std::string& name) const {
        for (const ModelCurve* curve : curves)
            if (curve->name == name) return curve;
        return nullptr;
    }
};

std::vector<RecordedSegment> segments_of(const std::vector<ModelCurve>& curves) {
    std::vector<RecordedSegment> segments;
    for (const ModelCurve& curve : curves) {
        if (segments.empty() || segments.back().label != curve.segment || segments.back().curve(curve.name))
            segments.push_back({curve.segment, {}});
        segments.back().curves.push_back(&curve);
    }
    return segments;
}

// The deflection among a segment's curves: by name, the one in newtons
// before one in metres before one in volts.
const ModelCurve* deflection_of(const RecordedSegment& segment) {
    const ModelCurve* best = nullptr;
    auto rank = [](const ModelCurve& curve) { return curve.y_unit == "N" ? 0 : curve.y_unit == "m" ? 1 : 2; };
    for (const ModelCurve* curve : segment.curves) {
        const bool named = ascii_lower(curve->name).find("defl") != std::string::npos;
        if (!named && curve->y_unit != "N") continue;
        if (best == nullptr || rank(*curve) < rank(*best)) best = curve;
    }
    return best;
}

// A measured Z, as the instruments name their sensors.
bool z_sensor(const ModelCurve& curve) {
    static constexpr std::string_view names[] = {"zsnsr", "zsensor", "capacitivesensorheight", "measuredheight",
                                                 "height sensor", "heightsensor"};
    const std::string name = ascii_lower(curve.name);
    return curve.y_unit == "m" && std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Lengths in nm and forces in nN, as this family's curves are written.
struct CurveUnit {
    std::string unit;
    double factor = 1.0;
};
CurveUnit curve_unit(const std::string& unit) {
    if (unit == "m") return {"nm", 1e9};
    if (unit == "N") return {"nN", 1e9};
    return {unit, 1.0};
}

// Where the extend segment ends and the retract segment begins.
struct Split {
    const RecordedSegment* extend = nullptr;
    const RecordedSegment* retract = nullptr;  // none: both in extend, split at turn
    std::size_t turn = 0;              // the extend segment's points when unlabelled
};

std::optional<Split> split_of(const std::vector<RecordedSegment>& segments) {
    Split split;
    if (segments.size() == 1 && segments.front().label.empty()) {
        // One recording of the whole ramp: it turns where the cantilever
        // bends most, at the trigger.
        split.extend = &segments.front();
        const ModelCurve* deflection = deflection_of(*split.extend);
        if (deflection == nullptr || deflection->y.empty()) return std::nullopt;
        std::optional<std::size_t> top;
        for (std::size_t i = 0; i < deflection->y.size(); ++i)
            if (std::isfinite(deflection->y[i]) && (!top || deflection->y[i] > deflection->y[*top])) top = i;
        if (!top) return std::nullopt;
        split.turn = *top + 1;
        return split;
    }
    for (const RecordedSegment& segment : segments) {
        const std::string label = ascii_lower(segment.label);
        if (split.extend == nullptr && (label == "extend" || label == "approach"))
            split.extend = &segment;
        else if (split.extend != nullptr && split.retract == nullptr && label == "retract")
            split.retract = &segment;
    }
    if (split.extend == nullptr || deflection_of(*split.extend) == nullptr) return std::nullopt;
    split.turn = deflection_of(*split.extend)->y.size();
    return split;
}

// A channel's values in ramp order: its extend points, then its retract points.
std::vector<double> ramp_values(const Split& split, const std::string& name, bool x, std::size_t extend,
                                std::size_t retract) {
    auto series = [x](const ModelCurve& curve) -> const std::vector<double>& { return x ? curve.x : curve.y; };
    const std::vector<double>& first = series(*split.extend->curve(name));
    std::vector<double> values(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(extend));
    if (split.retract == nullptr) {
        values.insert(values.end(), first.begin() + static_cast<std::ptrdiff_t>(extend), first.end());
    } else {
        const std::vector<double>& second = series(*split.retract->curve(name));
        values.insert(values.end(), second.begin(), second.begin() + static_cast<std::ptrdiff_t>(retract));
    }
    return values;
}

void scale(std::vector<double>& values, double factor) {
    if (factor != 1.0)
        for (double& value : values) value *= factor;
}

}  // namespace

std::optional<ModelForce> model_force(const ScanModel& model) {
    const std::vector<RecordedSegment> segments = segments_of(model.curves);
    const std::optional<Split> split = split_of(segments);
    if (!split) return std::nullopt;
    const ModelCurve& deflection = *deflection_of(*split->extend);
    const std::size_t extend = split->turn;
    const std::size_t retract =
        split->retract ? (split->retract->curve(deflection.name) ? split->retract->curve(deflection.name)->y.size() : 0)
                       : deflection.y.size() - extend;
    if (extend == 0 || extend + retract > std::size_t{std::numeric_limits<std::int32_t>::max()}) return std::nullopt;
    const std::size_t extend_length = split->retract ? extend : deflection.y.size();

    ModelForce out;
    ForcePlan& plan = out.plan;
    ForceCurves& curves = out.curves;
    plan.extend_points = static_cast<std::int32_t>(extend);
    plan.retract_points = static_cast<std::int32_t>(retract);
    curves.curves = 1;
    curves.extend = plan.extend_points;
    curves.retract = plan.retract_points;
    if (model.spring_constant) plan.spring_constant = model.spring_constant;
    if (model.deflection_sensitivity) plan.deflection_sensitivity = *model.deflection_sensitivity * 1e9;

    // Every channel recorded in both segments at the deflection's lengths.
    for (const ModelCurve* curve : split->extend->curves) {
        if (curve->y.size() != extend_length || curve->x.size() != curve->y.size()) continue;
        const ModelCurve* back = split->retract ? split->retract->curve(curve->name) : nullptr;
        if (split->retract && (back == nullptr || back->y.size() != retract || back->x.size() != retract)) continue;
        const CurveUnit unit = curve_unit(curve->y_unit);
        ForceChannelPlan channel;
        channel.name = curve->name;
        channel.bytes_per_sample = channel.header_bytes = 8;
        channel.unit = unit.unit;
        channel.role = curve == &deflection ? ForceRole::deflection : z_sensor(*curve) ? ForceRole::height_sensor
                                                                                       : ForceRole::other;
        std::vector<double> values = ramp_values(*split, curve->name, false, extend, retract);
        scale(values, unit.factor);
        if (channel.role == ForceRole::deflection) plan.deflection = plan.channels.size();
        if (channel.role == ForceRole::height_sensor && !plan.height_sensor) plan.height_sensor = plan.channels.size();
        plan.channels.push_back(std::move(channel));
        curves.channels.push_back(std::move(values));
    }
    if (!plan.deflection) return std::nullopt;

    // The deflection in nm where the calibration allows, and the force in nN.
    const std::size_t d = *plan.deflection;
    ForceChannelPlan& bend = plan.channels[d];
    std::vector<double>& bent = curves.channels[d];
    if (bend.unit == "V" && plan.deflection_sensitivity) {
        scale(bent, *plan.deflection_sensitivity);
        bend.unit = "nm";
    }
    if (bend.unit == "nN") {
        curves.force = bent;
        plan.force = true;
        if (plan.spring_constant) {
            scale(bent, 1.0 / *plan.spring_constant);
            bend.unit = "nm";
        } else {
            // Only the force is known: it is the deflection's column.
            plan.channels.erase(plan.channels.begin() + static_cast<std::ptrdiff_t>(d));
            curves.channels.erase(curves.channels.begin() + static_cast<std::ptrdiff_t>(d));
            plan.deflection.reset();
            if (plan.height_sensor && *plan.height_sensor > d) --*plan.height_sensor;
        }
    } else if (bend.unit == "nm") {
        if (plan.spring_constant) {
            curves.force = bent;
            scale(curves.force, *plan.spring_constant);
            plan.force = true;
        } else {
            plan.missing.push_back("spring constant");
        }
    } else if (bend.unit == "V") {
        plan.missing.push_back("deflection sensitivity");
    }
    if (plan.deflection) plan.deflection_unit = plan.channels[*plan.deflection].unit;

    // Z: the sensor's, else the height the curves are plotted against,
    // else the point's number.
    const auto points = static_cast<std::size_t>(plan.points());
    if (plan.height_sensor) {
        plan.z_source = ZSource::height_sensor;
        curves.z = curves.channels[*plan.height_sensor];
    } else if (deflection.x_unit == "m") {
        plan.z_source = ZSource::ramp;
        curves.z = ramp_values(*split, deflection.name, true, extend, retract);
        scale(curves.z, 1e9);
    } else {
        plan.z_source = ZSource::point;
        curves.z.resize(points);
        for (std::size_t i = 0; i < extend; ++i) curves.z[i] = static_cast<double>(i);
        for (std::size_t i = 0; i < retract; ++i) curves.z[extend + i] = static_cast<double>(retract - 1 - i);
    }
    plan.z_unit = plan.z_source == ZSource::point ? "" : "nm";
    // Z grows towards the sample, as the fit and the plots take it; some
    // instruments record the height above it.
    if (plan.z_source != ZSource::point && extend >= 2 && curves.z[extend - 1] < curves.z[0])
        for (double& z : curves.z) z = -z;
    if (plan.z_source == ZSource::point) plan.missing.push_back("Z sensor");
    return out;
}

}  // namespace dozaru
