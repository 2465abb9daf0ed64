#include "option_words.h"

#include <cmath>
#include <limits>

#include "base/numbers.h"

namespace dozaru::app {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The text between the blanks and tabs that may surround a field's number.
std::string_view trimmed(std::string_view text) {
    text = text.substr(0, field_read_limit);
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string z_range_word(double z_range) { return format_c("-zrange=%f", z_range); }

// Scan sizes and units in the files write micro as "~".
std::string with_micro_sign(std::string text) {
    std::string out;
    out.reserve(text.size() + 4);
    for (char c : text) {
        if (c == '~')
            out += "\xC2\xB5";
        else
            out += c;
    }
    return out;
}

}  // namespace

bool autorange_percent_allowed(double percent) {
    return percent >= 0.0 && percent < autorange_percent_limit;
}

bool mask_deviations_allowed(double deviations) {
    return deviations > 0.0 && deviations <= std::numeric_limits<double>::max();
}

std::optional<int> parse_integer_field(std::string_view text) {
    // The engine's readers decide what a number is, so the window and the
    // run can never read one text two ways.
    const std::string_view number = trimmed(text);
    if (!is_whole_integer(number)) return std::nullopt;
    return read_integer(number);
}

std::optional<double> parse_z_range_field(std::string_view text) {
    const std::string_view number = trimmed(text);
    double value = 0.0;
    if (!read_whole_decimal(number, value)) return std::nullopt;
    // A value whose option word would have to be cut is refused here rather
    // than handed to the run as a different number.
    if (!std::isfinite(value) || z_range_word(value).size() > max_option_word) return std::nullopt;
    return value;
}

std::string format_z_range(double z_range) { return format_c("%.15g", z_range); }

OptionList option_words(const WindowSettings& settings, const std::vector<std::string>& names) {
    OptionList list;
    list.words.reserve(names.size() + 12);
    list.words.emplace_back("dozaru.exe");
    list.words.push_back(settings.ignore_z_range ? "-nothing" : z_range_word(settings.z_range));
    list.words.push_back(format_c("-brightness=%d", settings.brightness));
    if (settings.color_choice == "Black & White")
        list.words.emplace_back("-bw");
    else if (settings.color_choice == "Color Table")
        // A number after "-color=" reads that table of the colour-table file
        // and turns colour output on.
        list.words.push_back(format_c("-color=%d", settings.color_table_number));
    else
        list.words.push_back("-color=" + settings.color_choice.substr(0, max_option_word - 7));
    list.words.emplace_back(settings.split ? "-split" : "-nothing");
    list.words.emplace_back(settings.compress ? "-compress" : "-nothing");
    list.words.push_back(format_c("-coloroffset=%d", settings.color_offset));
    // The plain words for the first methods, as before there were others.
    if (settings.level == "plane")
        list.words.emplace_back("-level");
    else if (!settings.level.empty())
        list.words.push_back("-level=" + settings.level);
    if (settings.align == "median")
        list.words.emplace_back("-align");
    else if (!settings.align.empty())
        list.words.push_back("-align=" + settings.align);
    if (settings.mask && (!settings.level.empty() || !settings.align.empty()))
        list.words.push_back(format_c("-mask=%.15g", settings.mask_deviations));
    if (settings.autorange) list.words.push_back(format_c("-autorange=%.15g", settings.autorange_percent));
    if (settings.scale) list.words.emplace_back("-scale");
    if (settings.heights) list.words.emplace_back("-heights");
    if (!settings.figure.empty()) list.words.push_back(settings.figure == "png" ? "-figure" : "-figure=" + settings.figure);
    if (!settings.out_dir.empty()) list.words.push_back("-out=" + settings.out_dir);
    list.words.insert(list.words.end(), names.begin(), names.end());
    return list;
}

InfoTexts info_texts(const ScanInfo& info) {
    InfoTexts texts;
    texts.file_name = "File name: " + info.file_name;
    texts.scan_size = "Scan size: " + with_micro_sign(info.scan_size);
    texts.setpoint = info.has_setpoint ? format_c("Setpoint: %.7g V", info.setpoint) : "Setpoint: n/a";
    const std::string z_unit = info.z_unit.empty() ? "nm" : with_micro_sign(info.z_unit);
    texts.z_scale = info.has_z_scale ? format_c("ZScale: %.6g ", info.z_scale) + z_unit : "ZScale: n/a";
    texts.scan_rate = format_c("Scan rate: %.4f Hz", info.scan_rate);
    const int samples = static_cast<int>(info.samples_per_line);
    const int lines = static_cast<int>(info.number_of_lines);
    texts.samples = lines > 0 && lines != samples ? format_c("Number of samples: %d x %d", samples, lines)
                                                  : format_c("Number of samples: %d", samples);
    texts.double_image = info.double_image ? "Double image: Yes" : "Double image: No";
    texts.note = "Note: " + info.note;
    return texts;
}

}  // namespace dozaru::app
