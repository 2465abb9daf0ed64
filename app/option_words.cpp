#include "option_words.h"

#include <algorithm>
#include <cmath>
#include <cassert>
#include <iterator>
#include <limits>

#include "base/numbers.h"
#include "run/options.h"

namespace dozaru::app {
namespace {

// The words of values, as the run is sent them.
constexpr const char* z_range_word = "-zrange=%f";
constexpr const char* mask_word = "-mask=%.15g";
constexpr const char* autorange_word = "-autorange=%.15g";
constexpr const char* z_limits_word = "-zrange=%.15g:%.15g";
constexpr const char* scars_word = "-scars=%.15g";

// The engine's row for a row's word.
const Option& engine_row(const SettingRow& row) {
    const Option* option = find_option(row.word);
    assert(option != nullptr);
    return *option;
}

// A method from a list: the plain word for the list's first choice (as
// before there were others), else the word with the choice; none for none.
std::string method_word(const SettingRow& row, const std::string& choice) {
    if (choice.empty()) return {};
    const std::string key(engine_row(row).key);
    if (choice == split_choices(engine_row(row).value.choices).front()) return key.substr(0, key.size() - 1);
    return key + choice;
}

// Top to bottom as the window shows them.
const SettingRow rows[] = {
    {.key = "zRange", .member = &WindowSettings::z_range, .control = "z_range_edit", .word = z_range_word,
     .check = FieldCheck::number_only, .place = 1,
     .send = [](const WindowSettings& s) {
         return s.ignore_z_range ? std::string("-nothing") : format_c(z_range_word, s.z_range);
     }},
    {.key = "ignoreZRange", .member = &WindowSettings::ignore_z_range, .control = "ignore_z_range_check"},
    {.key = "autorange", .member = &WindowSettings::autorange, .control = "autorange_check", .place = 10,
     .send = [](const WindowSettings& s) {
         return s.autorange ? format_c(autorange_word, s.autorange_percent) : std::string();
     }},
    {.key = "autorangePercent", .member = &WindowSettings::autorange_percent, .control = "autorange_edit",
     .word = autorange_word},
    {.key = "autorangeShared", .member = &WindowSettings::autorange_shared, .control = "autorange_shared_check",
     .place = 16,
     .send = [](const WindowSettings& s) {
         return s.autorange && s.autorange_shared ? std::string("-autorange=shared") : std::string();
     }},
    {.key = "zLimits", .member = &WindowSettings::z_limits, .control = "z_limits_check", .place = 15,
     .send = [](const WindowSettings& s) {
         return s.z_limits ? format_c(z_limits_word, s.z_low, s.z_high) : std::string();
     }},
    {.key = "zLow", .member = &WindowSettings::z_low, .control = "z_low_edit", .check = FieldCheck::number_only},
    {.key = "zHigh", .member = &WindowSettings::z_high, .control = "z_high_edit", .check = FieldCheck::number_only},
    {.key = "brightness", .member = &WindowSettings::brightness, .control = "brightness_edit",
     .word = "-brightness=%d", .place = 2,
     .send = [](const WindowSettings& s) { return format_c("-brightness=%d", s.brightness); }},
    {.key = "color", .member = &WindowSettings::color_choice, .control = "color_combo", .word = "-color=%s",
     .place = 3,
     .send = [](const WindowSettings& s) {
         if (color_word_name(s.color_choice) == "bw") return std::string("-bw");
         // A number after "-color=" reads that table of the colour-table
         // file and turns colour output on.
         if (s.color_choice == "Color Table") return format_c("-color=%d", s.color_table_number);
         return "-color=" + s.color_choice.substr(0, max_option_word - 7);
     }},
    // Tables are numbered from 1 (a 0 would be read as no table at all), and
    // the window lists the first 20 of the file.
    {.key = "colorTable", .member = &WindowSettings::color_table_number, .control = "color_table_edit",
     .word = "-color=%d", .limits = IntegerRange{1, 20},
     // A refused number is never sent: the run would paint with another
     // palette and call it done.
     .keeps_refused = false},
    // Offsets beyond 16 bits move every level out of the palette.
    {.key = "colorOffset", .member = &WindowSettings::color_offset, .control = "color_offset_edit",
     .word = "-coloroffset=%d", .limits = IntegerRange{-32768, 32767}, .place = 6,
     .send = [](const WindowSettings& s) { return format_c("-coloroffset=%d", s.color_offset); }},
    {.key = "level", .member = &WindowSettings::level, .control = "level_combo", .word = "-level=%s",
     .stored_none = "false", .place = 7,
     .send = [](const WindowSettings& s) { return method_word(*setting_row("level_combo"), s.level); }},
    {.key = "align", .member = &WindowSettings::align, .control = "align_combo", .word = "-align=%s",
     .stored_none = "false", .place = 8,
     .send = [](const WindowSettings& s) { return method_word(*setting_row("align_combo"), s.align); }},
    {.key = "mask", .member = &WindowSettings::mask, .control = "mask_check", .place = 9,
     .send = [](const WindowSettings& s) {
         // Nothing is fitted without a method, so nothing is masked.
         const bool fitted = !s.level.empty() || !s.align.empty();
         return s.mask && fitted ? format_c(mask_word, s.mask_deviations) : std::string();
     }},
    {.key = "maskDeviations", .member = &WindowSettings::mask_deviations, .control = "mask_edit", .word = mask_word},
    {.key = "scars", .member = &WindowSettings::scars, .control = "scars_check", .place = 17,
     .send = [](const WindowSettings& s) { return s.scars ? format_c(scars_word, s.scars_threshold) : std::string(); }},
    {.key = "scarsThreshold", .member = &WindowSettings::scars_threshold, .control = "scars_edit", .word = scars_word},
    {.key = "split", .member = &WindowSettings::split, .control = "split_check", .place = 4,
     .send = [](const WindowSettings& s) { return std::string(s.split ? "-split" : "-nothing"); }},
    {.key = "compress", .member = &WindowSettings::compress, .control = "compress_check", .place = 5,
     .send = [](const WindowSettings& s) { return std::string(s.compress ? "-compress" : "-nothing"); }},
    {.key = "scale", .member = &WindowSettings::scale, .control = "scale_check", .place = 11,
     .send = [](const WindowSettings& s) { return std::string(s.scale ? "-scale" : ""); }},
    {.key = "heights", .member = &WindowSettings::heights, .control = "heights_check", .place = 12,
     .send = [](const WindowSettings& s) { return std::string(s.heights ? "-heights" : ""); }},
    {.key = "figure", .member = &WindowSettings::figure, .control = "figure_combo", .toggle = "figure_check",
     .word = "-figure=%s", .place = 13,
     .send = [](const WindowSettings& s) {
         std::string word = method_word(*setting_row("figure_combo"), s.figure);
         if (word.empty() || !s.figure_page) return word;
         if (word.find('=') == std::string::npos) word += "=png";
         word += format_c(",width=%.15gmm,font=%.15gpt", s.figure_width_mm, s.figure_font_points);
         if (s.figure_columns > 0) word += format_c(",columns=%d", s.figure_columns);
         if (s.figure_letters) word += ",letters";
         return word;
     }},
    {.key = "figurePage", .member = &WindowSettings::figure_page, .control = "figure_page_check"},
    {.key = "figureWidth", .member = &WindowSettings::figure_width_mm, .control = "figure_width_edit",
     .word = "-figure=width=%.15gmm", .expected = "a width from 10 to 1000 mm"},
    {.key = "figureFont", .member = &WindowSettings::figure_font_points, .control = "figure_font_edit",
     .word = "-figure=font=%.15gpt", .expected = "a text size from 4 to 72 points"},
    // 0: as many columns as keep each panel 40 mm wide.
    {.key = "figureColumns", .member = &WindowSettings::figure_columns, .control = "figure_columns_edit",
     .word = "-figure=columns=%d", .check = FieldCheck::number_only, .limits = IntegerRange{0, 26}},
    {.key = "figureLetters", .member = &WindowSettings::figure_letters, .control = "figure_letters_check"},
    {.key = "modulus", .member = &WindowSettings::modulus, .control = "modulus_check", .place = 18,
     .send = [](const WindowSettings& s) {
         if (!s.modulus) return std::string();
         return s.modulus_tip.empty() ? std::string("-modulus") : "-modulus=" + s.modulus_tip;
     }},
    {.key = "modulusTip", .member = &WindowSettings::modulus_tip, .control = "modulus_tip_edit", .word = "-modulus=%s",
     .check = FieldCheck::text},
    {.key = "poisson", .member = &WindowSettings::poisson, .control = "poisson_edit", .word = "-poisson=%.15g",
     .place = 19,
     .send = [](const WindowSettings& s) { return s.modulus ? format_c("-poisson=%.15g", s.poisson) : std::string(); }},
    {.key = "outputFolder", .member = &WindowSettings::out_dir, .control = "out_dir_edit", .word = "-out=%s",
     .place = 14, .send = [](const WindowSettings& s) { return s.out_dir.empty() ? std::string() : "-out=" + s.out_dir; }},
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The text between the blanks and tabs that may surround a field's number.
std::string_view trimmed(std::string_view text) {
    text = text.substr(0, field_read_limit);
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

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

std::span<const SettingRow> setting_rows() { return rows; }

std::vector<const SettingRow*> rows_in_reading_order() {
    constexpr const char* order[] = {
        "brightness_edit", "color_combo",  "color_table_edit", "split_check",    "ignore_z_range_check",
        "z_range_edit",    "color_offset_edit", "compress_check", "level_combo", "align_combo",
        "mask_check",      "autorange_check",   "scale_check",    "heights_check", "figure_combo",
        "autorange_edit",  "mask_edit",         "out_dir_edit",
        // Later fields, after the long-standing ones.
        "z_limits_check", "z_low_edit", "z_high_edit", "autorange_shared_check", "scars_check", "scars_edit",
        "figure_page_check", "figure_width_edit", "figure_font_edit", "figure_columns_edit", "figure_letters_check",
        "modulus_check", "modulus_tip_edit", "poisson_edit",
    };
    std::vector<const SettingRow*> ordered;
    for (const char* control : order) ordered.push_back(setting_row(control));
    return ordered;
}

const SettingRow* setting_row(std::string_view control) {
    for (const SettingRow& row : rows)
        if (control == row.control) return &row;
    return nullptr;
}

std::string color_word_name(std::string_view label) {
    return label == "Black & White" ? std::string("bw") : std::string(label);
}

std::string row_word(const SettingRow& row, int value) { return format_c(row.word, value); }
std::string row_word(const SettingRow& row, double value) { return format_c(row.word, value); }

IntegerRange integer_range(const SettingRow& row) {
    if (row.limits) return *row.limits;
    const ValueRule& rule = engine_row(row).value;
    const auto bound = [](double limit) {
        return static_cast<int>(std::clamp(limit, double(std::numeric_limits<int>::min()),
                                           double(std::numeric_limits<int>::max())));
    };
    return {bound(rule.low), bound(rule.high)};
}

std::optional<std::string> refusal(const SettingRow& row, int value) {
    const IntegerRange range = integer_range(row);
    const bool taken = value >= range.minimum && value <= range.maximum &&
                       (row.check != FieldCheck::engine || !check_option_value(row_word(row, value)));
    if (taken) return std::nullopt;
    return format_c("Please enter an integer between %d and %d.", range.minimum, range.maximum);
}

std::optional<std::string> refusal(const SettingRow& row, double value) {
    // The word exactly as it would be sent: a value that only its printed
    // form puts out of range (49.99999999999999 as "50") is refused too.
    if (row.check != FieldCheck::engine || !check_option_value(row_word(row, value))) return std::nullopt;
    return "Please enter " + std::string(row.expected ? row.expected : engine_row(row).value.expected) + ".";
}

std::optional<std::string> refusal(const SettingRow& row, const std::string& value) {
    if (row.check != FieldCheck::text || value.empty() || !check_option_value(format_c(row.word, value.c_str())))
        return std::nullopt;
    return "Please enter " + std::string(row.expected ? row.expected : engine_row(row).value.expected) + ".";
}

std::vector<std::string> row_choices(const SettingRow& row) {
    std::vector<std::string> list;
    if (row.member == SettingMember(&WindowSettings::color_choice)) {
        list.assign(std::begin(color_choices), std::end(color_choices));
        return list;
    }
    for (const std::string_view choice : split_choices(engine_row(row).value.choices)) list.emplace_back(choice);
    return list;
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
    if (!std::isfinite(value) || format_c(z_range_word, value).size() > max_option_word) return std::nullopt;
    return value;
}

std::string format_z_range(double z_range) { return format_c("%.15g", z_range); }

std::string channel_value(const std::string& name, std::size_t position) {
    const std::string number = std::to_string(position);
    // The engine compares the file's own bytes; the preview's names are
    // UTF-8, so only plain ASCII is surely the same. A comma would split the
    // name, digits would read as a position, and "Image N" is the preview's
    // own name for an image without one.
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) { return c >= ' ' && c <= '~' && c != ','; });
    const bool digits = std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (name.empty() || !plain || digits || name == "Image " + number) return number;
    return name;
}

bool channel_value_usable(const std::string& value) {
    if (value.empty()) return true;
    const bool plain = std::all_of(value.begin(), value.end(), [](char c) { return c >= ' ' && c <= '~' && c != ','; });
    return plain && value.size() <= max_option_word && !check_option_value("-channel=" + value);
}

std::vector<ChannelChoice> channel_choices(const std::vector<std::string>& channels, const std::string& chosen) {
    std::vector<ChannelChoice> choices{{"All", ""}};
    bool chosen_listed = chosen.empty();
    for (std::size_t k = 0; k < channels.size(); ++k) {
        const std::string value = channel_value(channels[k], k + 1);
        const bool listed = std::any_of(choices.begin(), choices.end(),
                                        [&](const ChannelChoice& c) { return equals_ignoring_case(c.value, value); });
        if (listed) continue;
        choices.push_back({channels[k], value});
        // A name kept in another case still is this channel.
        if (equals_ignoring_case(value, chosen)) {
            choices.back().value = chosen;
            chosen_listed = true;
        }
    }
    // Not in the file (or its channels not yet known): still the choice,
    // which the preview's message explains.
    if (!chosen_listed) choices.push_back({chosen, chosen});
    return choices;
}

OptionList option_words(const WindowSettings& settings, const std::vector<std::string>& names) {
    std::vector<const SettingRow*> sending;
    for (const SettingRow& row : setting_rows())
        if (row.place > 0) sending.push_back(&row);
    std::sort(sending.begin(), sending.end(), [](const SettingRow* a, const SettingRow* b) { return a->place < b->place; });
    OptionList list;
    list.words.reserve(names.size() + sending.size() + 2);
    list.words.emplace_back("dozaru.exe");
    for (const SettingRow* row : sending)
        if (std::string word = row->send(settings); !word.empty()) list.words.push_back(std::move(word));
    // After the words of the rows, so that it stands next to the names as
    // the preview has always sent it.
    if (!settings.channel.empty()) list.words.push_back("-channel=" + settings.channel);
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
    if (info.image_count > 2)
        texts.double_image = format_c("Images: %d", static_cast<int>(info.image_count));
    else
        texts.double_image = info.double_image ? "Double image: Yes" : "Double image: No";
    texts.note = "Note: " + info.note;
    // A force file: its ramp and spring constant where an image's scan rate and setpoint stand.
    if (!info.force_ramp.empty()) {
        texts.scan_rate = "Ramp: " + info.force_ramp;
        texts.setpoint = info.spring_constant ? format_c("Spring constant: %.4g N/m", *info.spring_constant)
                                              : "Spring constant: n/a";
    }
    return texts;
}

}  // namespace dozaru::app
