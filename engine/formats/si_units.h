// Unit strings as instruments write them ("nm", "µm" in Latin-1, "pA",
// "N/m2") made bare SI units with the power of ten their prefixes stood for.
#pragma once

#include <string>
#include <string_view>

namespace dozaru {

struct ParsedUnit {
    std::string unit;  // "m", "A", "N/m^2"; empty for no unit
    int power10 = 0;   // what the prefixes stood for: -9 for "nm"
};

// Latin-1 and UTF-8 micro signs, "u" and the other SI prefixes are taken off
// a known unit; a word that is no known unit stays as it is. Powers are
// written "^2", also when the file wrote "m2" or "m²"; "/" divides the rest.
ParsedUnit parse_unit(std::string_view text);

// 10^power10, exactly for the powers of prefixes.
double power_of_ten(int power10);

// A unit as one bare SI unit and the factor its prefixes stood for, for
// readers that fold the prefix into their values: "nm" -> {"m", 1e-9},
// "µm" in Latin-1 or UTF-8 -> {"m", 1e-6}, "°" or "degrees" ->
// {"deg", 1}. Words that are no unit we know stay as written, factor 1.
struct BareUnit {
    std::string unit;
    double factor = 1.0;  // what a value in the written unit is in the bare one
};
BareUnit bare_unit(std::string_view written);

}  // namespace dozaru
