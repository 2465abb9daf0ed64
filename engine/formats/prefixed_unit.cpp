/*
 * Turns a unit string into a bare unit from a fixed list plus the factor of its decimal prefix.
 * Degree spellings map straight to "deg". An empty or already listed text comes back as is with
 * factor 1. Otherwise the prefixes are tried in table order, and the first whose remainder is a
 * listed unit wins. Anything else is returned as written with factor 1.
 */
#include "formats/prefixed_unit.h"

#include <array>

#include "base/numbers.h"

namespace dozaru {

namespace {

// Compound entries such as "N/m" match only as whole strings, so "mN/m" becomes {"N/m", 1e-3} but
// "mN/mm" stays as written.
constexpr std::array<std::string_view, 19> bare_units = {"m", "A", "V", "N", "s", "Hz", "deg", "rad", "W", "Pa",
                                                        "F", "Ohm", "C", "K", "T", "S", "N/m", "m/s", "V/m"};

bool is_bare(std::string_view unit) {
    for (std::string_view known : bare_units)
        if (unit == known) return true;
    return false;
}

struct Prefix {
    std::string_view text;
    double factor;
};

constexpr std::array<Prefix, 15> prefixes = {{{"y", 1e-24},
                                              {"z", 1e-21},
                                              {"a", 1e-18},
                                              {"f", 1e-15},
                                              {"p", 1e-12},
                                              {"n", 1e-9},
                                              {"u", 1e-6},
                                              {"\xb5", 1e-6},          // Latin-1 micro sign
                                              {"\xc2\xb5", 1e-6},      // UTF-8 micro sign
                                              {"\xce\xbc", 1e-6},      // UTF-8 Greek mu
                                              {"m", 1e-3},
                                              {"k", 1e3},
                                              {"M", 1e6},
                                              {"G", 1e9},
                                              {"T", 1e12}}};

}  // namespace

BareUnit bare_unit(std::string_view written) {
    const std::string_view unit = trimmed(written);
    // The first two are the Latin-1 and UTF-8 degree signs.
    if (unit == "\xb0" || unit == "\xc2\xb0" || unit == "degrees" || unit == "Deg") return {"deg", 1.0};
    if (unit.empty() || is_bare(unit)) return {std::string(unit), 1.0};
    // A prefix must leave a non-empty listed remainder: "mm" passes the earlier prefixes, matches
    // "m" with remainder "m" and gives {"m", 1e-3}, while "m" alone already returned above.
    for (const Prefix& prefix : prefixes)
        if (unit.size() > prefix.text.size() && unit.starts_with(prefix.text) &&
            is_bare(unit.substr(prefix.text.size())))
            return {std::string(unit.substr(prefix.text.size())), prefix.factor};
    return {std::string(unit), 1.0};
}

}  // namespace dozaru
