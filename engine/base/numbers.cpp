#include "base/numbers.h"

#include <locale.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace dozaru {
namespace {

locale_t c_locale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

namespace {

// The length of the decimal number at the start of text (0: none), as the
// header and option values are read.
std::size_t decimal_length(std::string_view text) {
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    std::size_t digits = 0;
    while (pos < text.size() && is_digit(text[pos])) ++pos, ++digits;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && is_digit(text[pos])) ++pos, ++digits;
    }
    if (digits == 0) return 0;
    // An exponent counts only when at least one digit follows it.
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        std::size_t exponent = pos + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
        if (exponent < text.size() && is_digit(text[exponent])) {
            pos = exponent;
            while (pos < text.size() && is_digit(text[pos])) ++pos;
        }
    }
    return pos;
}

double to_double(std::string_view number) {
    // Only checked characters reach strtod, so no hex, "inf" or "nan", and
    // the C locale keeps the point a point.
    const std::string text(number);
    return strtod_l(text.c_str(), nullptr, c_locale());
}

}  // namespace

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = to_lower(c);
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

bool scan_wrapping_integer(std::string_view text, std::size_t& pos, std::uint64_t& value) {
    std::size_t p = pos;
    while (p < text.size() && is_blank(text[p])) ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    if (p >= text.size() || !is_digit(text[p])) return false;
    std::uint64_t v = 0;
    while (p < text.size() && is_digit(text[p])) v = v * 10 + static_cast<std::uint64_t>(text[p++] - '0');
    value = negative ? 0 - v : v;
    pos = p;
    return true;
}

bool read_whole_decimal(std::string_view word, double& value) {
    const std::size_t length = decimal_length(word);
    if (length == 0 || length != word.size()) return false;
    value = to_double(word);
    return true;
}

bool is_whole_integer(std::string_view word) {
    std::size_t pos = 0;
    if (pos < word.size() && (word[pos] == '+' || word[pos] == '-')) ++pos;
    const std::size_t digits = pos;
    while (pos < word.size() && is_digit(word[pos])) ++pos;
    return pos > digits && pos == word.size();
}

double read_decimal(std::string_view text) {
    std::size_t skipped = 0;
    while (skipped < text.size() && is_blank(text[skipped])) ++skipped;
    text.remove_prefix(skipped);
    const std::size_t length = decimal_length(text);
    return length == 0 ? 0.0 : to_double(text.substr(0, length));
}

std::int32_t read_integer(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && is_blank(text[pos])) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t value = 0;
    while (pos < text.size() && is_digit(text[pos])) {
        value = value * 10 + (text[pos++] - '0');
        if (value > limit) value = limit;
    }
    if (negative) return static_cast<std::int32_t>(-value);
    return static_cast<std::int32_t>(value == limit ? limit - 1 : value);
}

std::optional<std::int64_t> read_integer64(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && is_blank(text[pos])) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    std::int64_t value = 0;
    while (pos < text.size() && is_digit(text[pos])) {
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, text[pos++] - '0', &value))
            return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<std::int64_t> size_sum(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (a < 0 || b < 0 || __builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
}

std::optional<std::int64_t> size_product(std::int64_t a, std::int64_t b) {
    std::int64_t product = 0;
    if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &product)) return std::nullopt;
    return product;
}

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && is_blank(text[pos])) ++pos;
        const std::size_t start = pos;
        while (pos < text.size() && !is_blank(text[pos])) ++pos;
        if (pos > start) words.push_back(text.substr(start, pos - start));
    }
    return words;
}

std::string format_c(const char* format, ...) {
    const locale_t previous = uselocale(c_locale());
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    uselocale(previous);
    return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (to_lower(a[i]) != to_lower(b[i])) return false;
    return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace dozaru
