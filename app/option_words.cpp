#include "option_words.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "numbers.h"

namespace dozaru::app {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The text between the blanks and tabs that may surround a field's number.
std::string_view trimmed(std::string_view text) {
    text = text.substr(0, field_read_limit);
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

std::size_t skip_digits(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    return pos;
}

std::string z_range_word(double z_range) { return format_c("-zrange=%f", z_range); }

}  // namespace

std::optional<int> parse_integer_field(std::string_view text) {
    const std::string_view number = trimmed(text);
    std::size_t pos = 0;
    bool negative = false;
    if (pos < number.size() && (number[pos] == '+' || number[pos] == '-')) negative = number[pos++] == '-';
    const std::size_t digits_start = pos;
    constexpr std::int64_t cap = std::int64_t{1} << 40;
    std::int64_t value = 0;
    for (; pos < number.size() && is_digit(number[pos]); ++pos) {
        value = value * 10 + (number[pos] - '0');
        if (value > cap) value = cap;
    }
    if (pos == digits_start || pos != number.size()) return std::nullopt;
    if (negative) value = -value;
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

std::optional<double> parse_z_range_field(std::string_view text) {
    const std::string_view number = trimmed(text);
    std::size_t pos = 0;
    if (pos < number.size() && (number[pos] == '+' || number[pos] == '-')) ++pos;
    const std::size_t integer_end = skip_digits(number, pos);
    std::size_t digits = integer_end - pos;
    pos = integer_end;
    if (pos < number.size() && number[pos] == '.') {
        const std::size_t fraction_end = skip_digits(number, pos + 1);
        digits += fraction_end - (pos + 1);
        pos = fraction_end;
    }
    if (digits == 0) return std::nullopt;
    if (pos < number.size() && (number[pos] == 'e' || number[pos] == 'E')) {
        std::size_t exponent = pos + 1;
        if (exponent < number.size() && (number[exponent] == '+' || number[exponent] == '-')) ++exponent;
        const std::size_t exponent_end = skip_digits(number, exponent);
        if (exponent_end == exponent) return std::nullopt;
        pos = exponent_end;
    }
    if (pos != number.size()) return std::nullopt;
    const double value = read_decimal(number);
    // A value whose option word would have to be cut is refused here rather
    // than handed to the run as a different number.
    if (!std::isfinite(value) || z_range_word(value).size() > max_option_word) return std::nullopt;
    return value;
}

std::string format_z_range(double z_range) { return format_c("%.15g", z_range); }

OptionList option_words(const WindowSettings& settings, const std::vector<std::string>& names) {
    OptionList list;
    list.words.reserve(names.size() + 7);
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
    list.words.insert(list.words.end(), names.begin(), names.end());
    return list;
}

InfoTexts info_texts(const ScanInfo& info) {
    InfoTexts texts;
    texts.file_name = "File name: " + info.file_name;
    texts.scan_size = "Scan size: " + info.scan_size;
    texts.setpoint = format_c("Setpoint: %.4f V", info.setpoint);
    texts.z_scale = format_c("ZScale: %.4f nm", info.z_scale);
    texts.scan_rate = format_c("Scan rate: %.4f Hz", info.scan_rate);
    texts.samples = format_c("Number of samples: %d", static_cast<int>(info.samples_per_line));
    texts.double_image = info.double_image ? "Double image: Yes" : "Double image: No";
    texts.note = "Note: " + info.note;
    return texts;
}

}  // namespace dozaru::app
