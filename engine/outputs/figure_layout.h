// Where a figure's pieces go: the images side by side, each with its title,
// a colour bar with ticks in physical units and a scale bar. The numbers
// here are the same for every format the figure is written in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/records.h"
#include "picture/figure_panel.h"

namespace dozaru {

// The bar's ticks: 4 to 8 values at multiples of 1, 2 or 5 x 10^k inside
// [low, high] (fewer when max_count is below 4), in the unit the bar shows
// them in: nm (µm from 10 µm up), V (mV below 1 V), degrees; any other unit
// as it is; raw sample units when the unit is empty.
struct Ticks {
    std::string unit;                 // as written on the bar: "nm", "µm", "V", "mV", "°", "raw units" ...
    double scale = 1.0;               // a label's number is the physical value times scale
    std::vector<double> values;       // physical values, ascending
    std::vector<std::string> labels;  // the values in that unit ("−2.5", "0", "2.5")
};
Ticks choose_ticks(double low, double high, const std::string& unit, std::size_t max_count = 8);

// The scale bar of a scan width_nm wide: the largest 1, 2 or 5 x 10^k not
// over 30 % of the width. None for a width that is not positive and finite.
struct ScaleBar {
    double length = 0.0;  // nm
    std::string label;    // "500 nm", "2 µm"
};
std::optional<ScaleBar> choose_scale_bar(double width_nm);

// Where write_figure puts the pieces, in figure pixels (PNG and TIFF pixels;
// PDF and SVG points are 72/300 of them).
struct FigureBox {
    std::int64_t x = 0, y = 0, width = 0, height = 0;
};
struct PanelPlace {
    FigureBox image;                     // the image at its physical aspect
    std::optional<FigureBox> bar;        // the colour bar's colours, without its frame
    std::optional<FigureBox> scale_bar;  // the scale bar's white, without its outline
};
struct FigurePlace {
    std::int64_t width = 0, height = 0;
    double text_size = 0.0;  // of the titles, in figure pixels
    std::vector<PanelPlace> panels;
    std::string problem;  // when not empty, why the figure cannot be drawn
};
FigurePlace place_figure(const std::string& file_title, const std::vector<FigurePanel>& panels,
                         const FigureOptions& options);

}  // namespace dozaru
