// The palette a colour choice paints with, as the option words name it, so
// that the run and the window's list of colours can never disagree.
#pragma once

#include <optional>
#include <string_view>

#include "base/records.h"

namespace dozaru {

// The 256 colours, from low to high, of a choice as "-color=" and "-bw" name
// it (any case): "bw" the grey ramp, a ramp of named_colors() ("orange",
// "red" ...) with its channel order applied, or a map ("viridis" ...). None
// for a table number, whose colours come from the colour-table file, and for
// a name the run does not know.
std::optional<ColorTable> palette_for(std::string_view choice);

}  // namespace dozaru
