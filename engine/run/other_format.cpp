/*
 * Turns the scan model read from another family's file into a ScanPlan of images with 4-byte
 * samples. For each image, value_ends finds the range of its finite values, display_unit picks a
 * unit and factor from the largest magnitude, image_scale centres and spreads that range, and
 * image_plan fills the image's entry. plan_header reads the planned images, so it must run after
 * them, and plan_model_force adds any force curve. plan_model then writes every image's samples
 * into one buffer at that image's data_offset; plan_other_file stops at the plan.
 */
#include "run/other_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "base/numbers.h"
#include "run/model_force.h"
#include "scan/calibration.h"

namespace dozaru {
namespace {

// The unit an image's values are kept in, and what its SI values are
// multiplied by to be in it.
struct DisplayUnit {
    std::string unit;
    double factor = 1.0;
    bool length = false;
};

// Units that read best with a prefix: 35 pA, not 3.5e-11 A.
bool takes_prefix(const std::string& unit) {
    static constexpr const char* units[] = {"A", "V", "Hz", "N", "S", "W", "F", "C", "T", "Pa", "s", "Ohm"};
    return std::any_of(std::begin(units), std::end(units), [&](const char* name) { return unit == name; });
}

// Picks the last prefix whose power of ten does not exceed largest: for 3.5e-11 A, 1e-12 fits and
// 1e-9 does not, so the unit is pA with factor 1e12, giving 35 pA.
DisplayUnit display_unit(const std::string& unit, double largest) {
    // Lengths are in nm as in this family's files, so that "-zrange", the
    // heights and the colour bars read alike whatever the instrument.
    if (unit == "m") return {"nm", 1e9, true};
    if (unit == "deg") return {"\u00b0", 1.0, false};
    // Units outside the prefix list, and images with no finite nonzero value (largest is then 0),
    // keep the file's unit with factor 1.
    if (!takes_prefix(unit) || !(largest > 0.0) || !std::isfinite(largest)) return {unit, 1.0, false};
    static constexpr struct {
        const char* prefix;
        double exponent;
    } prefixes[] = {{"f", -15}, {"p", -12}, {"n", -9}, {"\u00b5", -6}, {"m", -3}, {"", 0}, {"k", 3}, {"M", 6}, {"G", 9}};
    // Starting at femto keeps values below 1e-15 in f; values of 1e9 and above stay in G.
    const auto* chosen = &prefixes[0];
    for (const auto& prefix : prefixes)
        if (largest >= std::pow(10.0, prefix.exponent)) chosen = &prefix;
    return {chosen->prefix + unit, std::pow(10.0, -chosen->exponent), false};
}

std::string capitalised(const std::string& word) {
    std::string out = word;
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// The largest sample; the range is spread over -largest_sample..largest_sample.
constexpr double largest_sample = 2147483647.0;

// A sample of plus or minus largest_sample stands for centre plus or minus half, in the display
// unit.
struct ImageScale {
    double centre = 0.0, half = 1.0;  // in the display unit
};

// The lowest and highest recorded value, in the file's unit.
struct ValueEnds {
    // Starting inverted means an image with no finite value keeps low above high, which largest()
    // and image_scale both read as empty.
    double low = INFINITY, high = -INFINITY;
    double largest() const { return low <= high ? std::max(std::abs(low), std::abs(high)) : 0.0; }
};

ValueEnds value_ends(const ModelImage& image) {
    ValueEnds ends;
    for (double value : image.values) {
        if (!std::isfinite(value)) continue;
        ends.low = std::min(ends.low, value);
        ends.high = std::max(ends.high, value);
    }
    return ends;
}

ImageScale image_scale(const ValueEnds& ends, double factor) {
    // Each end is halved before adding or subtracting, so ends near the double limit still give a
    // finite sum: low 2 and high 10 give centre 6, half 4.
    const double low = ends.low * factor, high = ends.high * factor;
    ImageScale scale;
    if (!(low <= high)) return scale;  // no value recorded at all
    scale.centre = low / 2 + high / 2;
    // A flat image with low 5 and high 5 has half 0 and gets half 5, so its value lands on the
    // middle sample; a half that overflowed to infinity falls back the same way.
    scale.half = high / 2 - low / 2;
    // A flat image: its one value in the middle, one unit either side.
    if (!(scale.half > 0.0) || !std::isfinite(scale.half)) scale.half = std::max(std::abs(scale.centre), 1.0);
    return scale;
}

ImagePlan image_plan(const ModelImage& image, const DisplayUnit& display, const ImageScale& scale) {
    ImagePlan plan;
    plan.samples_per_line = static_cast<std::int32_t>(image.width);
    plan.lines = static_cast<std::int32_t>(image.height);
    // z_scale is half / largest_sample * 2^32, so a sample times z_scale / 2^32 is sample * half /
    // largest_sample: the largest sample reads as half above value_offset, the centre.
    plan.bytes_per_sample = 4;
    // A 4-byte sample's value is sample * z_scale / 2^32.
    plan.z_scale = scale.half / largest_sample * 4294967296.0;
    plan.value_offset = scale.centre;
    plan.z_unit = display.unit;
    plan.length_unit = display.length;
    plan.value_unit = display.unit;
    plan.channel = image.channel;
    plan.line_direction = capitalised(image.direction);
    plan.missing = image.missing;
    // A scan size is set only for metre lengths and images that are not empty; it is text in nm,
    // and the pixel size is derived from that text and the sample and line counts.
    if (image.xy_unit == "m" && image.width > 0 && image.height > 0) {
        plan.scan_size = format_c("%.10g %.10g nm", image.real_width * 1e9, image.real_height * 1e9);
        plan.pixel = pixel_size(plan.scan_size, plan.samples_per_line, plan.lines);
    }
    return plan;
}

// Image k's samples, the bottom row first as this family stores them.
void store_image(const ModelImage& image, double factor, const ImageScale& scale, std::uint8_t* out) {
    const double per_unit = largest_sample / scale.half;
    for (std::uint32_t row = 0; row < image.height; ++row) {
        // Output row 0 takes the image's last row, so the rows go out bottom first.
        const double* values = image.values.data() + std::size_t{image.height - 1 - row} * image.width;
        for (std::uint32_t j = 0; j < image.width; ++j) {
            std::int32_t sample = missing_sample;
            if (std::isfinite(values[j])) {
                // With centre 6 and half 4, value 10 gives exactly largest_sample and value 2 its
                // negative; the clamp keeps the cast in range, and rounding is half away from 0,
                // so -2.5 becomes -3.
                const double units = std::clamp((values[j] * factor - scale.centre) * per_unit, -largest_sample,
                                                largest_sample);
                // Half away from 0, without a call a sample.
                sample = static_cast<std::int32_t>(units + (units < 0.0 ? -0.5 : 0.5));
            }
            std::memcpy(out, &sample, 4);
            out += 4;
        }
    }
}

// The header's z-scale, scan size and counts come from the first planned image and stay as they
// were when there is none.
void plan_header(const ScanModel& model, ScanPlan& plan) {
    plan.format = std::string(format_name(model.format));
    plan.metadata = model.metadata;
    plan.file_list = true;
    if (model.acquired) {
        plan.acquisition.date = *model.acquired;
        plan.acquisition.date_iso = model.acquired;
    }
    // The record keeps the angle in radians, as this family's headers write it.
    if (model.scan_angle) plan.acquisition.scan_angle = *model.scan_angle * M_PI / 180.0;
    plan.square_pair_or_single = square_pair_or_single(plan.images);
    if (!plan.images.empty()) {
        plan.z_scale = plan.images.front().z_scale;
        plan.header_info.scan_size = plan.images.front().scan_size;
        plan.header_info.samples_per_line = plan.images.front().samples_per_line;
        plan.header_info.number_of_lines = plan.images.front().lines;
        plan.header_info.image_count = static_cast<std::int32_t>(plan.images.size());
    }
}

// A force curve of the file, planned and read as this family's.
void plan_model_force(const ScanModel& model, ScanPlan& plan) {
    std::optional<ModelForce> force = model_force(model);
    if (!force) return;
    plan.force = std::move(force->plan);
    plan.curves_read = std::make_shared<const ForceCurves>(std::move(force->curves));
}

}  // namespace

// Each image's data_offset is the running total of the sample_bytes before it, so the images lie
// back to back in one buffer and bytes ends as that total.
bool plan_model(const ScanModel& model, ScanPlan& plan, LargeBuffer& samples, std::int64_t& bytes) {
    bytes = 0;
    // The units and scales are kept so that storing uses the same factor and scale that each
    // image's z_scale and value_offset were made from.
    std::vector<DisplayUnit> units;
    std::vector<ImageScale> scales;
    for (const ModelImage& image : model.images) {
        const ValueEnds ends = value_ends(image);
        units.push_back(display_unit(image.unit, ends.largest()));
        scales.push_back(image_scale(ends, units.back().factor));
        ImagePlan planned = image_plan(image, units.back(), scales.back());
        planned.data_offset = bytes;
        bytes += planned.sample_bytes();
        plan.images.push_back(std::move(planned));
    }
    plan_header(model, plan);
    plan_model_force(model, plan);
    // Samples are stored only once the whole plan is built; when the reservation fails, the plan
    // stays filled and nothing is stored.
    if (bytes > 0 && !samples.reserve(static_cast<std::size_t>(bytes))) return false;
    for (std::size_t k = 0; k < model.images.size(); ++k)
        store_image(model.images[k], units[k].factor, scales[k], samples.bytes() + plan.images[k].data_offset);
    return true;
}

void note_model_info(const ScanPlan& plan, ScanInfo& info) {
    info.scan_size = plan.header_info.scan_size;
    info.note.clear();
    if (plan.images.empty()) return;
    const ImagePlan& first = plan.images.front();
    info.z_scale = first.z_scale;
    info.z_unit = first.z_unit;
    info.has_z_scale = true;
}

// The format's number rides in the warning's table field; file_warning_text casts it back to name
// the family.
FileWarning format_warning(const FormatRefusal& refusal, const std::string& path) {
    return {Failure::format_unreadable, path, refusal.reason, static_cast<int>(refusal.format)};
}

// Plans the images as plan_model does but reserves and stores nothing, so no data_offset is
// assigned.
ScanPlan plan_other_file(ScanFormat format, std::span<const std::uint8_t> bytes, const std::string& path,
                         std::optional<FileWarning>* refusal) {
    ScanPlan plan;
    ModelResult result = read_scan_model(format, bytes);
    if (const FormatRefusal* refused = std::get_if<FormatRefusal>(&result)) {
        plan.refusal = Failure::format_unreadable;
        if (refusal != nullptr) *refusal = format_warning(*refused, path);
        return plan;
    }
    const ScanModel& model = std::get<ScanModel>(result);
    for (const ModelImage& image : model.images) {
        const ValueEnds ends = value_ends(image);
        const DisplayUnit unit = display_unit(image.unit, ends.largest());
        plan.images.push_back(image_plan(image, unit, image_scale(ends, unit.factor)));
    }
    plan_header(model, plan);
    plan_model_force(model, plan);
    // A file that yields neither an image nor a force curve is refused as force_curves.
    if (plan.images.empty() && !plan.force) plan.refusal = Failure::force_curves;
    return plan;
}

}  // namespace dozaru
