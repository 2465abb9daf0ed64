// The words of a figure: "-figure=" and its parts, and the figure file's name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/records.h"

namespace dozaru {

// The widths journals set figures at: one column, the whole page.
inline constexpr double column_width_mm = 85.0;
inline constexpr double page_width_mm = 180.0;
// The values a page figure takes: a width from 1 to 100 cm, text from 4 to
// 72 pt, 72 to 2400 dpi, 1 to 26 columns (one letter each).
inline constexpr double smallest_width_points = 72.0 / 2.54, largest_width_points = 7200.0 / 2.54;
inline constexpr double smallest_font_points = 4.0, largest_font_points = 72.0;
inline constexpr double smallest_dpi = 72.0, largest_dpi = 2400.0;
inline constexpr int most_columns = 26;

// The text after "-figure=": a format (png, pdf, svg, tif), the parts to
// leave out (nobar, noscale, notitle, nochannel), and for a page figure
// width=LENGTH (85mm, 8.5cm, 3.3in, 241pt, column, page), font=SIZE (7pt),
// dpi=N, columns=N and letters, separated by commas, in any order and case;
// the empty text is the plain "-figure". None when a part is unknown or a
// value out of its range.
std::optional<FigureOptions> read_figure_options(std::string_view text);


}  // namespace dozaru
