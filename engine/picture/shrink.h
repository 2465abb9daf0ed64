// Pictures kept smaller than written: the window's preview keeps at most a
// screen's worth of each image, however large the file.
#pragma once

#include <cstdint>

#include "base/parallel.h"
#include "base/records.h"
#include "picture/figure_panel.h"

namespace dozaru {

// The least whole factor that brings both sides within largest_side (1 when
// they are already, or when largest_side is 0).
std::uint32_t shrink_factor(std::uint32_t width, std::uint32_t height, std::uint32_t largest_side);

// The picture of width x height whose rows come from rows, shrunk by factor:
// each pixel the mean of the factor x factor block it stands for (the last
// blocks of a row or column hold what is left). False when a row failed.
bool shrink_picture(std::uint32_t width, std::uint32_t height, const RowSource& rows, std::uint32_t factor,
                    const Parallel& parallel, RgbImage& out);

// The panel as its image shrunk by factor shows it: the same physical size
// and colours, rows asked of the original in order, each once, as a figure
// asks them.
FigurePanel shrunk_panel(const FigurePanel& panel, std::uint32_t factor);

}  // namespace dozaru
