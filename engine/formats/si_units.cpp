/*
 * Parses unit text into a normalised SI unit string plus the power of ten its prefixes stood for,
 * and from that builds a bare unit with a factor. parse_unit splits the text into words at spaces,
 * tabs, '*' and '/', reads a trailing power off each word, strips an SI prefix when the rest is a
 * known unit, and merges repeated bases by adding their powers. It then writes the positive powers
 * before one '/' and the negative ones after it. bare_unit maps degree words first, then wraps
 * parse_unit, turning power10 into a factor through power_of_ten.
 */
#include "formats/si_units.h"

#include <array>
#include <cmath>
#include <string_view>
#include <vector>

#include "base/numbers.h"

namespace dozaru {

namespace {

// Whole, case-sensitive words are checked before any prefix is stripped, so "kg" stays "kg" rather
// than becoming "g" with 10^3.
constexpr std::array<std::string_view, 33> known_units = {
    "m",  "g",  "kg", "s",  "A",   "K",  "mol", "cd",  "Hz", "N",  "Pa",  "J",
    "W",  "C",  "V",  "F",  "Ohm", "S",  "Wb",  "T",   "H",  "deg", "rad", "sr",
    "eV", "%",  "l",  "L",  "min", "h",  "bar", "cps", "counts"};

bool is_known(std::string_view word) {
    for (std::string_view unit : known_units)
        if (word == unit) return true;
    return false;
}

// The power of ten of the prefix word starts with, and its length in bytes;
// none (length 0) when it starts with no prefix.
std::pair<int, std::size_t> prefix_of(std::string_view word) {
    // The two-byte micro forms report length 2, so the unit after them starts past both bytes.
    if (word.starts_with("\xc2\xb5") || word.starts_with("\xce\xbc")) return {-6, 2};
    if (word.starts_with("\xb5")) return {-6, 1};
    if (word.empty()) return {0, 0};
    switch (word.front()) {
    case 'y': return {-24, 1};
    case 'z': return {-21, 1};
    case 'a': return {-18, 1};
    case 'f': return {-15, 1};
    case 'p': return {-12, 1};
    case 'n': return {-9, 1};
    case 'u': return {-6, 1};
    case 'm': return {-3, 1};
    case 'c': return {-2, 1};
    case 'd': return {-1, 1};
    case 'k': return {3, 1};
    case 'M': return {6, 1};
    case 'G': return {9, 1};
    case 'T': return {12, 1};
    case 'P': return {15, 1};
    case 'E': return {18, 1};
    }
    return {0, 0};
}

struct Factor {
    std::string base;
    int power = 1;
};

// '/' is not a separator here because it also switches the following words to the denominator.
bool is_separator(char c) { return c == ' ' || c == '\t' || c == '*'; }

}  // namespace

double power_of_ten(int power10) {
    // Negative powers by division keep 1e-9 exact as a double literal is.
    return power10 >= 0 ? std::pow(10.0, power10) : 1.0 / std::pow(10.0, -power10);
}

ParsedUnit parse_unit(std::string_view text) {
    ParsedUnit out;
    std::vector<Factor> factors;
    // Once set, it stays set: every later word is divided, so "N/m s" gives "N/m s" with both m
    // and s below.
    bool divided = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (is_separator(c)) {
            ++pos;
            continue;
        }
        if (c == '/') {
            divided = true;
            ++pos;
            continue;
        }
        std::size_t end = pos;
        while (end < text.size() && !is_separator(text[end]) && text[end] != '/') ++end;
        std::string_view word = text.substr(pos, end - pos);
        pos = end;
        // The power at the end: "^-2", "2", "²" (UTF-8 or Latin-1), "³".
        int power = 1;
        if (word.ends_with("\xc2\xb2") || word.ends_with("\xc2\xb3")) {
            power = word.back() == '\xb2' ? 2 : 3;
            word.remove_suffix(2);
        } else if (word.size() > 1 && (word.back() == '\xb2' || word.back() == '\xb3') &&
                   static_cast<unsigned char>(word[word.size() - 2]) < 0x80) {
            power = word.back() == '\xb2' ? 2 : 3;
            word.remove_suffix(1);
        } else {
            // Traced for "m^-2": digits 3, sign 2, caret 1, so the power is -2 and the word
            // becomes "m". For "m2": digits, sign and caret are all 1, and "m" is unit-like, so
            // the power is 2.
            std::size_t digits = word.size();
            while (digits > 0 && word[digits - 1] >= '0' && word[digits - 1] <= '9') --digits;
            std::size_t sign = digits;
            if (sign > 0 && word[sign - 1] == '-') --sign;
            std::size_t caret = sign;
            if (caret > 0 && word[caret - 1] == '^') --caret;
            // Digits alone ("1/m") are a number, not a unit; only a few digits
            // make a power.
            const auto unit_like = [](std::string_view base) {
                const std::size_t length = prefix_of(base).second;
                return is_known(base) || (length > 0 && is_known(base.substr(length)));
            };
            // An explicit '^' or '-' (caret < sign) always makes a power. Bare trailing digits do
            // so only after a known, possibly prefixed, unit. More than two digits never do.
            if (digits < word.size() && caret > 0 && word.size() - digits <= 2 &&
                (caret < sign || unit_like(word.substr(0, caret)))) {
                power = 0;
                for (std::size_t k = digits; k < word.size(); ++k) power = power * 10 + (word[k] - '0');
                if (sign < digits) power = -power;
                word = word.substr(0, caret);
            } else if (digits == 0) {
                // A word of digits alone, such as the "1" of "1/m", is dropped.
                continue;
            }
        }
        if (divided) power = -power;
        std::string base(word);
        if (word == "\xc2\xb0" || word == "\xb0") {
            base = "deg";
        } else if (!is_known(word)) {
            const auto [exponent, length] = prefix_of(word);
            if (length > 0 && is_known(word.substr(length))) {
                base = std::string(word.substr(length));
                out.power10 += exponent * power;
            }
        }
        // Matching bases add their powers: "m m" gives m^2, and "m/m" gives power 0, which is left
        // out of the result below.
        bool merged = false;
        for (Factor& factor : factors)
            if (factor.base == base) {
                factor.power += power;
                merged = true;
            }
        if (!merged) factors.push_back({base, power});
    }
    std::string numerator, denominator;
    bool any_positive = false;
    // Without any positive factor there is no denominator, so "1/m" comes out as "m^-1".
    for (const Factor& factor : factors) any_positive = any_positive || factor.power > 0;
    for (const Factor& factor : factors) {
        if (factor.power == 0) continue;
        const bool below = any_positive && factor.power < 0;
        const int shown = below ? -factor.power : factor.power;
        std::string& side = below ? denominator : numerator;
        if (!side.empty()) side += ' ';
        side += factor.base;
        if (shown != 1) side += "^" + std::to_string(shown);
    }
    out.unit = denominator.empty() ? numerator : numerator + "/" + denominator;
    return out;
}

BareUnit bare_unit(std::string_view written) {
    const std::string_view unit = trimmed(written);
    // Words some instruments write for degrees.
    if (unit == "degrees" || unit == "Deg") return {"deg", 1.0};
    const ParsedUnit parsed = parse_unit(unit);
    // A number alone ("1") is no unit: kept as written.
    if (parsed.unit.empty()) return {std::string(unit), 1.0};
    // "nm": power10 -9 gives 1/10^9, so a value of 5 nm becomes 5e-9 m.
    return {parsed.unit, power_of_ten(parsed.power10)};
}

}  // namespace dozaru
