// The figure's layout and drawing on any cairo surface, inside the engine:
// the encoders draw it onto raster tiles or into a PDF or an SVG document.
// Holds cairo and Pango types, so it stays out of the engine's public headers.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outputs/figure_layout.h"
#include "outputs/write_result.h"

namespace dozaru::figure {

constexpr double dots_per_inch = 300.0;
constexpr double points_per_pixel = 72.0 / dots_per_inch;
constexpr double metres_per_inch = 0.0254;
// cairo's image surfaces hold at most this many pixels a side.
constexpr std::int64_t largest_surface_side = 32767;

struct FontOptions {
    cairo_font_options_t* options = cairo_font_options_create();
    FontOptions() {
        // Unhinted metrics: a text has the same size on every surface, so the
        // raster and vector figures are laid out alike.
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    }
    ~FontOptions() { cairo_font_options_destroy(options); }
    FontOptions(const FontOptions&) = delete;
    FontOptions& operator=(const FontOptions&) = delete;
};

// One line of text and where it goes: the top left of its logical box.
struct Text {
    std::string text;
    double size = 0.0;
    double limit = 0.0;  // above 0: cut with an ellipsis to this width
    double x = 0.0, y = 0.0;
    double width = 0.0, height = 0.0;
    bool outlined = false;  // white with a dark outline
    bool bold = false;
};

// Header text may be in any 8-bit character set and hold control bytes:
// Pango takes valid UTF-8 on one line, shown as text, never as markup.
std::string printable(const std::string& text);

struct PanelFigure {
    FigureBox image;
    std::int64_t source_width = 0, source_height = 0;
    std::optional<Text> title;
    // Colour bar: one colour per figure row, top (the high end) first.
    std::optional<FigureBox> bar;
    std::vector<ColorEntry> bar_colours;
    std::vector<double> tick_rows;  // figure y of each tick's centre line
    std::vector<Text> tick_labels;
    Text unit;
    // Scale bar.
    std::optional<FigureBox> scale_bar;
    Text scale_label;
    std::optional<Text> letter;  // a, b, c ... at the panel's top left
};

struct Figure {
    std::int64_t width = 0, height = 0;
    double text_size = 0.0;
    double line = 1.0;     // width of frames and ticks
    double outline = 1.0;  // dark edge of the scale bar and its label
    std::optional<Text> file_title;
    std::vector<PanelFigure> panels;
    WriteResult problem;  // why the figure cannot be drawn
    // A figure pixel's size: 300 dots per inch, or a page figure's own.
    double dpi = dots_per_inch;
    double points_a_pixel = points_per_pixel;
    // A page figure's width as asked, which its PDF and SVG pages keep
    // exactly (its raster is the nearest whole number of pixels).
    std::optional<double> page_width_points;
};

// A cairo failure as a write result.
WriteResult cairo_failure(cairo_status_t status);

// Where every piece goes; figure.problem when the figure cannot be drawn.
Figure lay_out(const std::string& file_title, const std::vector<FigurePanel>& panels, const FigureOptions& options,
               const FontOptions& fonts);

// Everything but the images themselves; images is null when the caller has
// already put their pixels in place (the raster figures). Without text, the
// labels are left to the caller (an SVG's own text elements).
void draw_figure(cairo_t* cr, const Figure& figure, const FontOptions& fonts,
                 const std::vector<cairo_surface_t*>* images, bool text = true);

// Every label of the figure as SVG text elements in the figure's font, at
// the places draw_figure puts them, in a document whose user unit is
// scale figure pixels: what a reader's search and an editor find as text.
std::string svg_text_elements(const Figure& figure, const FontOptions& fonts, double scale);

}  // namespace dozaru::figure
