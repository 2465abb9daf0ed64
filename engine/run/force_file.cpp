#include "run/force_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>

#include "base/numbers.h"

namespace dozaru {

void plan_force_curves(ScanPlan& plan, std::span<const std::uint8_t> header, std::int64_t file_size,
                       const std::string& path) {
    std::int32_t columns = 0, rows = 0;
    if (!plan.images.empty()) {
        columns = plan.images.front().samples_per_line;
        rows = plan.images.front().lines;
    }
    ForcePlanning planning = plan_force(header, file_size, columns, rows);
    // A force file list without a single curve section holds nothing to
    // convert: refused, and passed over in a folder, as it always was.
    if (planning.problem == ForceProblem::no_channel) {
        plan.refusal = Failure::force_curves;
        plan.images.clear();
        return;
    }
    if (planning.problem) {
        plan.refusal = Failure::force_unreadable;
        plan.force_problem = planning.problem;
        plan.images.clear();
        return;
    }
    for (const std::string& missing : planning.plan->missing)
        plan.notices.push_back({NoticeKind::force_uncalibrated, path, 0, missing});
    plan.force = std::move(planning.plan);
}

ForceOutputs force_outputs(const ScanPlan& plan, const ConversionSettings& settings) {
    if (!plan.force) return ForceOutputs::none;
    if (!plan.force->volume) return ForceOutputs::curve;
    return modulus_fitted(*plan.force, settings) ? ForceOutputs::volume_with_modulus : ForceOutputs::volume;
}

bool modulus_fitted(const ForcePlan& plan, const ConversionSettings& settings) {
    return settings.modulus && plan.force && plan.z_unit == "nm" && plan.spring_constant && plan.deflection &&
           hertz_tip(*settings.modulus, plan).shape != TipShape::none;
}

ForceCurves plan_curves(const ScanPlan& plan, const SampleSource& source, std::int64_t held) {
    if (plan.curves_read) return *plan.curves_read;
    return read_force_curves(*plan.force, source, held);
}

ForceAnalysis analyse_force(const ForcePlan& plan, ForceCurves curves_read, const ConversionSettings& settings,
                            const std::string& path, FileReport& report) {
    ForceAnalysis analysis;
    analysis.curves = std::move(curves_read);
    const ForceCurves& curves = analysis.curves;
    const bool force = plan.force;
    const std::vector<double>* values = force ? &curves.force : plan.deflection ? &curves.channels[*plan.deflection] : nullptr;
    analysis.result_unit = force ? "nN" : plan.deflection_unit;
    if (values != nullptr)
        for (std::int64_t c = 0; c < curves.curves; ++c)
            analysis.results.push_back(curve_results(curves.curve(*values, c), curves.extend, curves.retract));
    if (!settings.modulus) return analysis;
    analysis.tip = hertz_tip(*settings.modulus, plan);
    if (!force || plan.z_unit != "nm" || !plan.spring_constant || !plan.deflection) {
        report.notice({NoticeKind::modulus_without_force, path});
        return analysis;
    }
    if (analysis.tip.shape == TipShape::none) {
        report.notice({NoticeKind::no_tip_shape, path});
        return analysis;
    }
    analysis.modulus = true;
    analysis.fits.resize(static_cast<std::size_t>(curves.curves));
    const std::vector<double>& deflection = curves.channels[*plan.deflection];
    int without = 0;
    for (std::int64_t c = 0; c < curves.curves; ++c) {
        const auto extend = static_cast<std::size_t>(curves.extend);
        analysis.fits[static_cast<std::size_t>(c)] =
            fit_hertz(curves.curve(curves.z, c).first(extend), curves.curve(deflection, c).first(extend),
                      *plan.spring_constant, analysis.tip, settings.poisson);
        if (!analysis.fits[static_cast<std::size_t>(c)]) ++without;
    }
    if (without > 0)
        report.notice({NoticeKind::curves_without_contact, path, without, std::to_string(curves.curves)});
    return analysis;
}

std::vector<float> force_map(const ForcePlan& plan, const ForceAnalysis& analysis, ForceMap map) {
    const auto columns = static_cast<std::size_t>(plan.columns), rows = static_cast<std::size_t>(plan.rows);
    std::vector<float> out(columns * rows, std::numeric_limits<float>::quiet_NaN());
    for (std::size_t c = 0; c < columns * rows; ++c) {
        double value = std::numeric_limits<double>::quiet_NaN();
        if (map == ForceMap::modulus) {
            if (c < analysis.fits.size() && analysis.fits[c]) value = analysis.fits[c]->modulus;
        } else if (c < analysis.results.size()) {
            value = map == ForceMap::adhesion ? analysis.results[c].adhesion : analysis.results[c].max_force;
        }
        // The first recorded row at the bottom.
        const std::size_t y = rows - 1 - c / columns, x = c % columns;
        out[y * columns + x] = static_cast<float>(value);
    }
    return out;
}

namespace {

struct Spread {
    std::optional<double> mean, minimum, maximum;
    std::int64_t count = 0;
};

Spread spread(const std::vector<float>& values) {
    Spread out;
    double sum = 0.0;
    for (const float value : values) {
        if (!std::isfinite(value)) continue;
        sum += value;
        ++out.count;
        out.minimum = std::min<double>(out.minimum.value_or(value), value);
        out.maximum = std::max<double>(out.maximum.value_or(value), value);
    }
    if (out.count > 0) out.mean = sum / static_cast<double>(out.count);
    return out;
}

struct MapKind {
    ForceMap map;
    const char* quantity;
    const char* title;
};
constexpr MapKind map_kinds[] = {
    {ForceMap::adhesion, "adhesion", "Adhesion"},
    {ForceMap::max_force, "max_force", "Max force"},
    {ForceMap::modulus, "modulus", "Modulus"},
};

}  // namespace

std::vector<FigurePanel> force_map_panels(const ForcePlan& plan, const ForceAnalysis& analysis,
                                          const std::optional<PixelSize>& pixel, const ConversionSettings& settings,
                                          const ColorTable& table) {
    std::vector<FigurePanel> panels;
    for (const MapKind& kind : map_kinds) {
        if (kind.map == ForceMap::modulus && !analysis.modulus) continue;
        auto values = std::make_shared<std::vector<float>>(force_map(plan, analysis, kind.map));
        const Spread ends = spread(*values);
        FigurePanel panel;
        panel.title = kind.title;
        panel.width = static_cast<std::uint32_t>(plan.columns);
        panel.height = static_cast<std::uint32_t>(plan.rows);
        panel.pixel = pixel;
        panel.unit = kind.map == ForceMap::modulus ? "kPa" : analysis.result_unit;
        double low = ends.minimum.value_or(0.0), high = ends.maximum.value_or(1.0);
        if (!(high > low)) high = low + 1.0;
        panel.low = low;
        panel.high = high;
        const bool colour = settings.color != 0;
        auto colour_at = [low, high, colour, &table](double value) {
            if (!std::isfinite(value)) return ColorEntry{0, 0, 0};
            const double ratio = std::clamp((value - low) / (high - low), 0.0, 1.0);
            const auto level = static_cast<std::size_t>(std::lround(ratio * 255.0));
            if (colour) return table.entries[level];
            const auto grey = static_cast<std::uint8_t>(level);
            return ColorEntry{grey, grey, grey};
        };
        panel.color_at = colour_at;
        const std::size_t width = panel.width;
        panel.rows = [values, width, colour_at](std::uint32_t y, std::uint8_t* out) {
            for (std::size_t x = 0; x < width; ++x) {
                const ColorEntry entry = colour_at((*values)[y * width + x]);
                out[x * 3] = entry.red;
                out[x * 3 + 1] = entry.green;
                out[x * 3 + 2] = entry.blue;
            }
            return true;
        };
        panels.push_back(std::move(panel));
    }
    return panels;
}

std::uint32_t figure_enlargement(std::uint32_t width) {
    constexpr std::uint32_t shown_width = 384;
    return width == 0 ? 1 : std::max<std::uint32_t>(1, shown_width / width);
}

FigurePanel enlarged(FigurePanel panel, std::uint32_t factor) {
    if (factor <= 1) return panel;
    const std::uint32_t width = panel.width;
    // The source's rows are asked for once each, in order: the last is kept.
    struct Kept {
        std::int64_t row = -1;
        std::vector<std::uint8_t> bytes;
    };
    auto kept = std::make_shared<Kept>();
    kept->bytes.resize(std::size_t{width} * 3);
    panel.rows = [rows = panel.rows, kept, width, factor](std::uint32_t y, std::uint8_t* out) {
        const std::uint32_t source = y / factor;
        if (kept->row != source) {
            if (!rows(source, kept->bytes.data())) return false;
            kept->row = source;
        }
        for (std::uint32_t x = 0; x < width * factor; ++x)
            std::memcpy(out + std::size_t{x} * 3, kept->bytes.data() + std::size_t{x / factor} * 3, 3);
        return true;
    };
    panel.width *= factor;
    panel.height *= factor;
    if (panel.pixel) {
        panel.pixel->width /= factor;
        panel.pixel->height /= factor;
    }
    return panel;
}

ForcePlot force_plot(const ForcePlan& plan, const ForceAnalysis& analysis, const std::string& title,
                     const ConversionSettings& settings, const ColorTable& table) {
    ForcePlot plot;
    plot.title = title;
    const ForceCurves& curves = analysis.curves;
    plot.x_name = "Z";
    plot.x_unit = plan.z_source == ZSource::point ? "" : plan.z_unit;
    if (plan.z_source == ZSource::point) plot.x_name = "Point";
    const std::vector<double>* y = nullptr;
    if (plan.force) {
        y = &curves.force;
        plot.y_name = "Force";
        plot.y_unit = "nN";
    } else if (plan.deflection) {
        y = &curves.channels[*plan.deflection];
        plot.y_name = "Deflection";
        plot.y_unit = plan.deflection_unit;
    }
    if (y != nullptr && curves.curves > 0) {
        const std::span<const double> z = curves.curve(curves.z, 0), values = curves.curve(*y, 0);
        const auto extend = static_cast<std::size_t>(curves.extend);
        plot.extend_x.assign(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(extend));
        plot.extend_y.assign(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(extend));
        plot.retract_x.assign(z.begin() + static_cast<std::ptrdiff_t>(extend), z.end());
        plot.retract_y.assign(values.begin() + static_cast<std::ptrdiff_t>(extend), values.end());
    }
    // Two levels of the colour map far enough apart to tell, both dark
    // enough to see on white.
    constexpr std::uint8_t extend_level = 40, retract_level = 170;
    if (settings.color != 0) {
        plot.extend_colour = table.entries[extend_level];
        plot.retract_colour = table.entries[retract_level];
    } else {
        plot.extend_colour = {extend_level, extend_level, extend_level};
        plot.retract_colour = {retract_level, retract_level, retract_level};
    }
    return plot;
}

ForceRecord force_record(const ForcePlan& plan, const ForceAnalysis& analysis, const ConversionSettings& settings) {
    ForceRecord record;
    record.extend_points = plan.extend_points;
    record.retract_points = plan.retract_points;
    record.curves = plan.curves();
    if (plan.volume) {
        record.columns = plan.columns;
        record.rows = plan.rows;
    }
    switch (plan.z_source) {
    case ZSource::height_sensor: record.z_source = "height sensor"; break;
    case ZSource::ramp: record.z_source = "ramp"; break;
    case ZSource::point: record.z_source = "point"; break;
    }
    record.z_unit = plan.z_unit;
    record.deflection_unit = plan.deflection_unit;
    if (plan.ramp_size) record.ramp_size = Quantity{*plan.ramp_size, plan.z_unit};
    if (plan.ramp_rate) record.ramp_rate = Quantity{*plan.ramp_rate, "Hz"};
    if (plan.spring_constant) record.spring_constant = Quantity{*plan.spring_constant, "N/m"};
    if (plan.deflection_sensitivity) record.deflection_sensitivity = Quantity{*plan.deflection_sensitivity, "nm/V"};
    for (const ForceChannelPlan& channel : plan.channels)
        record.channels.push_back({channel.name, channel.unit, channel.bytes_per_sample});
    if (analysis.modulus) {
        const bool sphere = analysis.tip.shape == TipShape::sphere;
        record.tip_shape = sphere ? "sphere" : "cone";
        record.tip_size = sphere ? Quantity{analysis.tip.size, "nm"}
                                 : Quantity{analysis.tip.size * 180.0 / std::numbers::pi, "\xC2\xB0"};
        record.poisson = settings.poisson;
    }
    if (!plan.volume && !analysis.results.empty()) {
        ForceCurveResultRecord curve;
        curve.adhesion = analysis.results.front().adhesion;
        curve.max_force = analysis.results.front().max_force;
        curve.unit = analysis.result_unit;
        if (!analysis.fits.empty() && analysis.fits.front()) {
            curve.modulus = analysis.fits.front()->modulus;
            curve.contact_z = analysis.fits.front()->contact_z;
            curve.fit_points = analysis.fits.front()->points;
        }
        record.curve = curve;
    }
    if (plan.volume && !analysis.results.empty())
        for (const MapKind& kind : map_kinds) {
            if (kind.map == ForceMap::modulus && !analysis.modulus) continue;
            const Spread values = spread(force_map(plan, analysis, kind.map));
            record.maps.push_back({kind.quantity, kind.map == ForceMap::modulus ? "kPa" : analysis.result_unit,
                                   values.mean, values.minimum, values.maximum, values.count});
        }
    return record;
}

}  // namespace dozaru
