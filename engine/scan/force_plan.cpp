#include "scan/force_plan.h"

#include <cmath>
#include <map>
#include <string_view>

#include "base/line_reader.h"
#include "base/numbers.h"
#include "scan/calibration.h"
#include "scan/scan_plan.h"

namespace dozaru {
namespace {

constexpr std::size_t max_header_line = 1022;
// Recordings hold a few channels; far more sections is no recording.
constexpr std::size_t max_channels = 64;
// A segment of more points than this is no ramp an instrument records.
constexpr std::int64_t max_segment_points = std::int64_t{1} << 24;

// One "\*..." section: its name and its "\key: value" lines, keys in lower
// case and without the group number of the "\@4:" parameters.
struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> lines;

    const std::string* find(std::string_view key) const {
        for (const auto& [k, v] : lines)
            if (k == key) return &v;
        return nullptr;
    }
};

struct ForceHeader {
    std::vector<Section> sections;
    std::map<std::string, std::string> sensitivities;  // "@sens. deflsens" -> "V 72.76923 nm/V"
};

void add_line(std::string_view line, ForceHeader& header) {
    line = line.substr(0, line.find('\0'));
    while (!line.empty() && (line.back() == '\r' || is_blank(line.back()))) line.remove_suffix(1);
    if (line.size() < 2 || line.front() != '\\') return;
    if (line[1] == '*') {
        if (header.sections.size() < max_channels * 2) header.sections.push_back({std::string(trimmed(line.substr(2))), {}});
        return;
    }
    if (header.sections.empty()) return;
    std::string_view rest = line.substr(1);
    std::string prefix;
    if (rest.front() == '@') {
        // "\@4:Z scale:" is the Z scale of group 4: the group is left out.
        prefix = "@";
        rest.remove_prefix(1);
        const std::size_t colon = rest.find(':');
        if (colon != std::string_view::npos && colon > 0 && is_whole_integer(rest.substr(0, colon)))
            rest.remove_prefix(colon + 1);
    }
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return;
    std::string key = prefix + ascii_lower(trimmed(rest.substr(0, colon)));
    std::string value(trimmed(rest.substr(colon + 1)));
    if (key.starts_with("@sens.")) {
        header.sensitivities.emplace(key, value);
        return;
    }
    header.sections.back().lines.emplace_back(std::move(key), std::move(value));
}

ForceHeader read_force_header(std::span<const std::uint8_t> bytes) {
    ForceHeader header;
    std::size_t pos = 0;
    std::int64_t consumed = 0, header_length = -1;
    std::string_view line;
    while (static_cast<std::int64_t>(pos) < header_scan_limit) {
        const LineRead read = read_line(bytes, pos, line, max_header_line);
        if (!read.got_line) break;
        consumed += read.consumed;
        // The header ends at its list's end, at the end-of-text byte, or at its own length.
        if (starts_with_ignoring_case(line, "\\*File list end") || line.find('\x1a') != std::string_view::npos) break;
        add_line(line, header);
        if (header_length == -1 && header.sections.size() == 1)
            if (const std::string* length = header.sections.front().find("data length"))
                header_length = read_integer64(*length).value_or(-1);
        if ((header_length != -1 && consumed >= header_length) || read.reached_end) break;
    }
    return header;
}

bool starts_section(const Section& section, std::string_view name) { return equals_ignoring_case(section.name, name); }

// The first number word of text after its type letter ("V 72.76923 nm/V"),
// and the word after it.
void read_value(std::string_view text, std::optional<double>& value, std::string& unit) {
    const std::vector<std::string_view> words = split_words(text);
    for (std::size_t i = 0; i < words.size(); ++i) {
        double number = 0.0;
        if (read_whole_decimal(words[i], number)) {
            if (std::isfinite(number)) value = number;
            if (i + 1 < words.size()) unit = std::string(words[i + 1]);
            return;
        }
    }
}

std::optional<double> positive(const std::string* text) {
    if (text == nullptr) return std::nullopt;
    double value = 0.0;
    const std::vector<std::string_view> words = split_words(*text);
    if (words.empty() || !read_whole_decimal(words.front(), value) || !std::isfinite(value) || value <= 0.0)
        return std::nullopt;
    return value;
}

// The quoted name and the bracketed type of an "Image Data" line.
void read_channel_name(const std::string& text, std::string& name, std::string& type) {
    const std::size_t open = text.find('['), close = open == std::string::npos ? open : text.find(']', open);
    if (close != std::string::npos) type = std::string(trimmed(std::string_view(text).substr(open + 1, close - open - 1)));
    name = channel_name(text);
}

// A sensitivity's value and unit, by the name a scale line brackets.
bool sensitivity_of(const ForceHeader& header, const std::string& name, double& value, std::string& unit) {
    if (name.empty()) return false;
    const auto found = header.sensitivities.find("@" + ascii_lower(name));
    if (found == header.sensitivities.end()) return false;
    std::optional<double> number;
    read_value(found->second, number, unit);
    if (!number || *number == 0.0) return false;
    value = *number;
    return true;
}

// Micro and degree signs as the instruments write them, 8-bit, in UTF-8.
std::string unit_text(const std::string& unit) {
    if (unit == "\xB0" || unit == "\xBA") return "\xC2\xB0";
    if (unit == "\xB5m") return "\xC2\xB5m";
    return unit;
}

// value * sensitivity in the unit the sensitivity gives per volt, lengths
// in nm; false when the sensitivity gives none (assumed_unit then stands in
// for a sensitivity written without its unit, when not empty).
bool physical(double& value, std::string& unit, double sensitivity, std::string sensitivity_unit,
              std::string_view assumed_unit) {
    if (sensitivity_unit.empty() && !assumed_unit.empty()) sensitivity_unit = std::string(assumed_unit) + "/V";
    if (sensitivity_unit.size() < 3 || !sensitivity_unit.ends_with("/V")) return false;
    std::string per_volt = sensitivity_unit.substr(0, sensitivity_unit.size() - 2);
    value *= sensitivity;
    unit = unit_text(per_volt);
    if (const std::optional<double> nanometres = nanometres_per(per_volt)) {
        value *= *nanometres;
        unit = "nm";
    }
    return true;
}

ForceRole role_of(const std::string& name, const std::string& type) {
    const std::string both = ascii_lower(type + " " + name);
    if (both.find("zsensor") != std::string::npos || both.find("height sensor") != std::string::npos)
        return ForceRole::height_sensor;
    if (both.find("deflection") != std::string::npos) return ForceRole::deflection;
    return ForceRole::other;
}

// The points of the extend and retract segments: "512 512", or one number for both.
bool read_points(const std::string* text, std::int32_t& extend, std::int32_t& retract) {
    if (text == nullptr) return false;
    const std::vector<std::string_view> words = split_words(*text);
    if (words.empty() || !is_whole_integer(words[0])) return false;
    const std::int64_t first = read_integer64(words[0]).value_or(-1);
    std::int64_t second = first;
    if (words.size() > 1 && is_whole_integer(words[1])) second = read_integer64(words[1]).value_or(-1);
    if (first < 1 || second < 1 || first > max_segment_points || second > max_segment_points) return false;
    extend = static_cast<std::int32_t>(first);
    retract = static_cast<std::int32_t>(second);
    return true;
}

}  // namespace

ScaleLine read_scale_line(std::string_view text) {
    ScaleLine line;
    std::string_view rest = text;
    const std::size_t open = rest.find('['), close = open == std::string_view::npos ? open : rest.find(']', open);
    if (close != std::string_view::npos) {
        line.sensitivity = std::string(trimmed(rest.substr(open + 1, close - open - 1)));
        rest = rest.substr(close + 1);
    }
    const std::size_t paren = rest.find('('), end = paren == std::string_view::npos ? paren : rest.find(')', paren);
    if (end != std::string_view::npos) {
        const std::vector<std::string_view> words = split_words(rest.substr(paren + 1, end - paren - 1));
        double number = 0.0;
        if (!words.empty() && read_whole_decimal(words[0], number) && std::isfinite(number)) {
            line.per_sample = number;
            if (words.size() > 1) line.per_sample_unit = std::string(words[1]);
        }
        rest = rest.substr(end + 1);
    }
    read_value(rest, line.value, line.unit);
    return line;
}

ForcePlanning plan_force(std::span<const std::uint8_t> bytes, std::int64_t file_size, std::int32_t image_columns,
                         std::int32_t image_rows) {
    ForcePlanning planning;
    const ForceHeader header = read_force_header(bytes);
    ForcePlan plan;
    const Section* force_list = nullptr;
    const Section* scan_list = nullptr;
    std::vector<const Section*> channel_sections;
    for (const Section& section : header.sections) {
        if (starts_section(section, "Ciao force list") && force_list == nullptr) force_list = &section;
        if (starts_section(section, "Ciao scan list") && scan_list == nullptr) scan_list = &section;
        if (starts_section(section, "Ciao force image list")) channel_sections.push_back(&section);
    }
    if (channel_sections.empty() || channel_sections.size() > max_channels) {
        planning.problem = ForceProblem::no_channel;
        return planning;
    }
    const bool list_points =
        force_list != nullptr && read_points(force_list->find("samps/line"), plan.extend_points, plan.retract_points);
    if (image_columns > 0 && image_rows > 0) {
        plan.volume = true;
        plan.columns = image_columns;
        plan.rows = image_rows;
    }

    std::optional<std::int64_t> all_stored = 0;
    for (const Section* section : channel_sections) {
        ForceChannelPlan channel;
        std::int32_t extend = plan.extend_points, retract = plan.retract_points;
        // A channel's own count holds for it; every channel must agree.
        if (read_points(section->find("samps/line"), extend, retract) && plan.extend_points == 0) {
            plan.extend_points = extend;
            plan.retract_points = retract;
        }
        if (extend == 0 || extend != plan.extend_points || retract != plan.retract_points) {
            planning.problem = plan.extend_points == 0 && !list_points ? ForceProblem::no_points : ForceProblem::bad_sizes;
            return planning;
        }
        if (const std::string* data = section->find("@image data")) read_channel_name(*data, channel.name, channel.type);
        channel.role = role_of(channel.name, channel.type);
        const std::string* offset = section->find("data offset");
        const std::optional<std::int64_t> offset_value = offset ? read_integer64(*offset) : std::nullopt;
        if (!offset_value || *offset_value < 0) {
            planning.problem = ForceProblem::bad_sizes;
            return planning;
        }
        channel.data_offset = *offset_value;
        if (const std::string* length = section->find("data length"))
            channel.data_length = read_integer64(*length).value_or(-2);
        if (const std::string* bytes_per_pixel = section->find("bytes/pixel"))
            channel.header_bytes = read_integer(*bytes_per_pixel);
        // Some recordings say 2 bytes a sample and store 4: the length tells.
        const std::optional<std::int64_t> count = size_product(plan.curves(), plan.points());
        if (!count || !size_product(*count, 4)) {
            planning.problem = ForceProblem::bad_sizes;
            return planning;
        }
        const std::int64_t samples = *count;
        channel.bytes_per_sample = channel.header_bytes;
        if (channel.data_length == samples * 4) channel.bytes_per_sample = 4;
        const int bytes = channel.bytes_per_sample;
        if ((bytes != 2 && bytes != 4) || channel.data_length == -2 ||
            (channel.data_length >= 0 && channel.data_length < samples * bytes)) {
            planning.problem = ForceProblem::bad_sizes;
            return planning;
        }
        // Never trust the header's lengths further than the file backs them,
        // while a file cut short still shows what it holds.
        const std::optional<std::int64_t> stored = size_product(samples, bytes);
        // All channels together, too: their values take memory in proportion.
        all_stored = stored && all_stored ? size_sum(*all_stored, *stored) : std::nullopt;
        if (channel.data_offset >= file_size || !stored || *stored / 2 > file_size - channel.data_offset ||
            !all_stored || *all_stored / 2 > file_size) {
            planning.problem = ForceProblem::past_file_end;
            return planning;
        }

        const std::string* z_scale = section->find("@z scale");
        const ScaleLine scale = z_scale ? read_scale_line(*z_scale) : ScaleLine{};
        if (scale.per_sample && *scale.per_sample != 0.0 && scale.per_sample_unit.starts_with("V/")) {
            double volts = *scale.per_sample;
            // Behind a 2-byte header, a 4-byte sample is the 16-bit count
            // times 256: every sample of such a recording is a multiple of
            // 256 (less one, below 0), and so read its extend rises by the
            // trigger threshold the header sets.
            if (bytes == 4 && channel.header_bytes == 2) volts /= 256.0;
            channel.volts_per_sample = volts;
            channel.scale = volts;
            channel.unit = "V";
            double sensitivity = 0.0;
            std::string unit;
            if (sensitivity_of(header, scale.sensitivity, sensitivity, unit)) {
                channel.sensitivity = sensitivity;
                channel.sensitivity_unit = unit;
                // A deflection sensitivity is nm/V however it is written;
                // some headers leave the unit out.
                physical(channel.scale, channel.unit, sensitivity, unit,
                         channel.role == ForceRole::deflection ? "nm" : "");
            }
        }
        channel.spring_constant = positive(section->find("spring constant"));
        plan.channels.push_back(std::move(channel));
    }

    for (std::size_t k = 0; k < plan.channels.size(); ++k) {
        const ForceChannelPlan& channel = plan.channels[k];
        if (channel.role == ForceRole::deflection && !plan.deflection) plan.deflection = k;
        if (channel.role == ForceRole::height_sensor && !plan.height_sensor && channel.unit == "nm")
            plan.height_sensor = k;
    }

    // Deflection and force.
    const Section* deflection_section = channel_sections.front();
    if (plan.deflection) {
        const ForceChannelPlan& deflection = plan.channels[*plan.deflection];
        deflection_section = channel_sections[*plan.deflection];
        plan.deflection_unit = deflection.unit;
        if (deflection.unit == "nm") {
            plan.deflection_sensitivity = deflection.sensitivity;
        } else {
            plan.missing.push_back(deflection.volts_per_sample ? "deflection sensitivity" : "deflection scale");
        }
        // The deflection channel's own spring constant, else any channel's.
        plan.spring_constant = deflection.spring_constant;
        for (const ForceChannelPlan& channel : plan.channels)
            if (!plan.spring_constant) plan.spring_constant = channel.spring_constant;
        if (!plan.spring_constant) plan.missing.push_back("spring constant");
        plan.force = plan.spring_constant && deflection.unit == "nm";
    } else {
        plan.missing.push_back("deflection channel");
    }

    // Z: the height sensor where recorded, else the ramp.
    if (plan.height_sensor) {
        plan.z_source = ZSource::height_sensor;
        plan.z_unit = "nm";
    } else {
        const std::string* ramp = deflection_section->find("@ramp size");
        if (ramp == nullptr && force_list != nullptr) ramp = force_list->find("@ramp size zsweep");
        const ScaleLine line = ramp ? read_scale_line(*ramp) : ScaleLine{};
        if (line.value && *line.value != 0.0 && line.unit == "V") {
            double size = std::fabs(*line.value);
            std::string unit = "V";
            double sensitivity = 0.0;
            std::string sensitivity_unit;
            if (!sensitivity_of(header, line.sensitivity, sensitivity, sensitivity_unit) ||
                !physical(size, unit, sensitivity, sensitivity_unit, "") || unit != "nm") {
                unit = "V";
                size = std::fabs(*line.value);
                plan.missing.push_back("Z sensitivity");
            }
            plan.z_source = ZSource::ramp;
            plan.z_unit = unit;
            plan.ramp_size = size;
        } else {
            plan.missing.push_back("ramp size");
        }
    }
    if (force_list != nullptr) plan.ramp_rate = positive(force_list->find("scan rate"));

    if (scan_list != nullptr) {
        plan.tip_radius = positive(scan_list->find("tip radius"));
        plan.tip_half_angle = positive(scan_list->find("tip half angle"));
        if (const std::string* model = scan_list->find("modulus fit model")) plan.fit_model = *model;
    }
    const std::string model = ascii_lower(plan.fit_model);
    if (model.find("spher") != std::string::npos && plan.tip_radius)
        plan.tip_shape = TipShape::sphere;
    else if (model.find("conic") != std::string::npos && plan.tip_half_angle)
        plan.tip_shape = TipShape::cone;
    else if (model.empty() && plan.tip_radius)
        plan.tip_shape = TipShape::sphere;
    planning.plan = std::move(plan);
    return planning;
}

}  // namespace dozaru
