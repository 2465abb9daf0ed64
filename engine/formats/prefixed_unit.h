// Unit strings as instruments write them ("nm", "µm", "pA", "mV", "°"),
// split into a bare SI unit and the power of ten its prefix stood for, so
// that the readers fold the prefix into the values.
#pragma once

#include <string>
#include <string_view>

namespace dozaru {

struct BareUnit {
    std::string unit;    // "m", "A", "deg"; the text as given when it is no unit we know
    double factor = 1.0;  // what a value in the written unit is in the bare one
};

// "nm" -> {"m", 1e-9}; "m" -> {"m", 1}; "deg", "°" -> {"deg", 1}; "mm" ->
// {"m", 1e-3}. The micro sign may be Latin-1 (B5), UTF-8 (C2 B5) or a Greek
// mu. Units we do not know (compound ones among them) stay as written with
// factor 1, never guessed at.
BareUnit bare_unit(std::string_view written);

}  // namespace dozaru
