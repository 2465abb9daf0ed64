// Reading and writing numbers the same way whatever the process locale is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dozaru {

// The white space that number reading skips: blank, tab, LF, VT, FF, CR.
bool is_blank(char c);

// The text without that white space at either end.
std::string_view trimmed(std::string_view text);

// The text with A-Z made a-z and every other byte as it is: keys and words
// compared without case, whatever the locale.
std::string ascii_lower(std::string_view text);

// One integer as a "%d" conversion of a colour-table line reads it, from
// pos on: white space, an optional sign, at least one digit. The value wraps
// modulo 2^64. False, and pos unchanged, when there is no such number.
bool scan_wrapping_integer(std::string_view text, std::size_t& pos, std::uint64_t& value);

// Leading white space, an optional sign, digits with an optional point and
// exponent; stops at the first character that does not fit; no number is 0.
double read_decimal(std::string_view text);

// True when the whole of word is one decimal number as read_decimal reads
// it (no blanks around it); value is then that number.
bool read_whole_decimal(std::string_view word, double& value);

// True when the whole of word is an optional sign and digits.
bool is_whole_integer(std::string_view word);

// The same without point or exponent; values beyond 32 bits saturate.
std::int32_t read_integer(std::string_view text);

// The same in 64 bits, for offsets and lengths: none when the number does
// not fit, so that it is refused, never clamped.
std::optional<std::int64_t> read_integer64(std::string_view text);

// Sizes from a header are added and multiplied only through these: none
// when the result would not fit in 64 bits (or an operand is negative).
std::optional<std::int64_t> size_sum(std::int64_t a, std::int64_t b);
std::optional<std::int64_t> size_product(std::int64_t a, std::int64_t b);

// The white-space separated words of text, in order.
std::vector<std::string_view> split_words(std::string_view text);

// printf-style formatting in the C locale, so "%f" always writes a point.
std::string format_c(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Case-insensitive for the letters A to Z only.
bool equals_ignoring_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

}  // namespace dozaru
