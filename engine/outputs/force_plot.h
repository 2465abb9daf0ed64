// A force curve's plot: force (or deflection) against Z, the extend and the
// retract segment in two colours, axes with ticks and units, the file's
// name as title; PNG, PDF, SVG or TIFF like the figures, drawn with cairo
// and Pango.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/records.h"
#include "outputs/write_result.h"

namespace dozaru {

struct ForcePlot {
    std::string title;           // the file's name (UTF-8)
    std::string x_name, y_name;  // "Z", "Force"
    std::string x_unit, y_unit;  // "nm", "nN"; empty: no unit
    std::vector<double> extend_x, extend_y, retract_x, retract_y;
    ColorEntry extend_colour, retract_colour;
};

// The plot's size in pixels (at 300 dots per inch): 6 x 4 inches.
inline constexpr int force_plot_width = 1800;
inline constexpr int force_plot_height = 1200;

// Written under a temporary name and put in place only when whole.
WriteResult write_force_plot(const std::string& output, const ForcePlot& plot, FigureFormat format);

// The plot as its PNG holds it; the problem when it cannot be drawn.
std::optional<RgbImage> draw_force_plot_image(const ForcePlot& plot, std::string& problem);

}  // namespace dozaru
