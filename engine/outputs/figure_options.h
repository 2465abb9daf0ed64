// The words of a figure: "-figure=" and its parts, and the figure file's name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/records.h"

namespace dozaru {

// The text after "-figure=": a format (png, pdf, svg, tif) and the parts to
// leave out (nobar, noscale, notitle), separated by commas, in any order and
// case; the empty text is the plain "-figure". None when a part is unknown.
std::optional<FigureOptions> read_figure_options(std::string_view text);


}  // namespace dozaru
