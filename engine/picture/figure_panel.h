// One image of a figure as the render core hands it over: its rows, its
// physical facts and its colours. Apart from the figure writer, so that the
// render core needs no writer to describe what it makes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/records.h"
#include "scan/calibration.h"

namespace dozaru {

// One image of a figure.
struct FigurePanel {
    std::string title;                    // the channel's name, or "Image N"
    std::uint32_t width = 0, height = 0;  // image pixels
    // Picture row y (top row 0) as width * 3 RGB bytes. Rows are asked for in
    // increasing order, each at most once (rows a shrunk image leaves out are
    // never asked for), from the calling thread only.
    RowSource rows;
    std::optional<PixelSize> pixel;  // nm per pixel in x and y; none: square pixels, no scale bar
    double low = 0.0, high = 0.0;    // physical values where the picture's colours stop changing (any order)
    std::string unit;                // "nm", "V", "°" (UTF-8) ...; empty: raw sample units
    // The picture's colour at a physical value: the same tone map, colours
    // and colour offset as the picture. None: no colour bar for this image.
    std::function<ColorEntry(double value)> color_at;
};

}  // namespace dozaru
