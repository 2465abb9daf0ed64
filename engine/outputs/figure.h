// Figures for papers and slides: a picture's images side by side, each with
// its title, a colour bar in physical units and a scale bar, as PNG, PDF,
// SVG or TIFF. Drawn with cairo, text set by Pango; this module only lays
// the pieces out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/calibration.h"
#include "base/records.h"
#include "outputs/tiff_writer.h"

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

// The text after "-figure=": a format (png, pdf, svg, tif) and the parts to
// leave out (nobar, noscale, notitle), separated by commas, in any order and
// case; the empty text is the plain "-figure". None when a part is unknown.
std::optional<FigureOptions> read_figure_options(std::string_view text);


// Writes the figure of the panels, side by side with a gap, the file's title
// once at the top. Written under a temporary name and put in place only when
// complete. PNG and TIFF show 1 image pixel as 1 figure pixel in width (the
// PNG at 300 dots per inch); PDF and SVG have the same size at 300 dots per
// inch, with text and bars as vectors and each image embedded once.
TiffWrite write_figure(const std::string& output, const std::string& file_title,
                       const std::vector<FigurePanel>& panels, const FigureOptions& options);

// The figure as its PNG would hold it, drawn into memory; the problem when
// it cannot be drawn.
std::optional<RgbImage> draw_figure_image(const std::string& file_title, const std::vector<FigurePanel>& panels,
                                          const FigureOptions& options, std::string& problem);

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
