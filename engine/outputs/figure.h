// Figures for papers and slides: a picture's images side by side, each with
// its title, a colour bar in physical units and a scale bar, as PNG, PDF,
// SVG or TIFF. Drawn with cairo, text set by Pango; where the pieces go is
// figure_layout's, the words figure_options'; this module encodes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/records.h"
#include "outputs/figure_layout.h"
#include "outputs/figure_options.h"
#include "outputs/write_result.h"
#include "picture/figure_panel.h"

namespace dozaru {

// Writes the figure of the panels, side by side with a gap, the file's title
// once at the top. Written under a temporary name and put in place only when
// complete; an image whose rows fail leaves no file and an earlier one in
// place. PNG and TIFF show 1 image pixel as 1 figure pixel in width (the
// PNG at 300 dots per inch); PDF and SVG have the same size at 300 dots per
// inch, with text and bars as vectors and each image embedded once.
WriteResult write_figure(const std::string& output, const std::string& file_title,
                         const std::vector<FigurePanel>& panels, const FigureOptions& options);

// The figure as its PNG would hold it, drawn into memory; the problem when
// it cannot be drawn.
std::optional<RgbImage> draw_figure_image(const std::string& file_title, const std::vector<FigurePanel>& panels,
                                          const FigureOptions& options, std::string& problem);

}  // namespace dozaru
