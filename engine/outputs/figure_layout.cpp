/*
 * Decides where every piece of a figure goes, then draws it or lists its text. lay_out rejects
 * empty, pixel-less or oversized panels. It then takes one of two paths: a row of panels at one
 * figure pixel per image column, with text sized from the largest image side, or a page grid that
 * fits each image to a cell of a set page width at a set dpi. Both paths measure text with Pango
 * on a throwaway cairo context and share the colour-bar and scale-bar placers, filling a Figure of
 * boxes and Text. draw_figure paints that Figure on a cairo context, and svg_text_elements writes
 * its labels at the same positions.
 */
#include "outputs/figure_layout.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/numbers.h"
#include "outputs/figure_drawing.h"

namespace dozaru {
namespace figure {
namespace {

// Pango parses this as a font description; sizes are set apart in make_layout. append_svg_text
// writes the same name into the SVG so its text elements name the font the shapes were drawn with.
constexpr const char* font_family = "DejaVu Sans";
constexpr const char* minus_sign = "\xE2\x88\x92";
// A figure beyond these is refused rather than written for hours.
constexpr std::int64_t largest_figure_side = std::int64_t{1} << 20;
// 1 << 20 is 1048576 pixels a side and 1 << 30 about 1.07e9 pixels in all. The sides are tested
// before the product, so the product of two sides of at most 2^20 stays below 2^40 and cannot
// overflow int64.
constexpr std::int64_t largest_figure_pixels = std::int64_t{1} << 30;

// ---------------------------------------------------------------- ticks and scale bar

struct DisplayUnit {
    // The label shown beside the colour bar; scale turns a value in the data's unit into the shown
    // unit.
    std::string name;
    double scale = 1.0;
};

// magnitude is the larger absolute end of the range. Nanometre data of 1e4 or more is shown at
// scale 1e-3 under the other name, so 25000 nm is labelled 25. Volt data strictly between 0 and 1
// becomes millivolts, so 0.25 V is labelled 250. An empty unit gets a placeholder name, and any
// other unit passes through unchanged.
DisplayUnit display_unit(double magnitude, const std::string& unit) {
    if (unit.empty()) return {"raw units", 1.0};
    if (unit == "nm") return magnitude >= 1e4 ? DisplayUnit{"\xC2\xB5m", 1e-3} : DisplayUnit{"nm", 1.0};
    if (unit == "V") return magnitude > 0.0 && magnitude < 1.0 ? DisplayUnit{"mV", 1e3} : DisplayUnit{"V", 1.0};
    return {unit, 1.0};
}

// The number as a label: as many decimals as the step needs, a real minus sign.
std::string tick_label(double value, double step) {
    // Decimals come from the step's power of ten: a step of 0.2 gives log10 -0.699, floor -1, so 1
    // decimal; a step of 50 gives floor 1, so max(0, -1) = 0 decimals. The 1e-9 keeps an exact
    // power such as 0.1 from rounding down to an extra decimal.
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    // Far from everyday sizes, a short exponent form rather than a row of digits.
    const bool extreme = decimals > 12 || std::fabs(value) >= 1e15;
    std::string text = extreme ? format_c("%.6g", value) : format_c("%.*f", decimals, value);
    // Only a leading hyphen is replaced, so "-0.4" becomes the minus sign followed by "0.4"; an
    // exponent's sign in the %g form is left as it is.
    if (!text.empty() && text.front() == '-') text.replace(0, 1, minus_sign);
    return text;
}

// How many multiples of step lie in [low, high], allowing for rounding.
double multiples_within(double low, double high, double step) {
    // The 1e-9 terms let an end that is a multiple up to rounding still count. For example, low
    // 0.3, high 2.1 and step 0.5 give floor(4.2) - ceil(0.6) + 1 = 4 - 1 + 1 = 4: the multiples
    // 0.5, 1, 1.5 and 2.
    return std::floor(high / step + 1e-9) - std::ceil(low / step - 1e-9) + 1.0;
}

// ---------------------------------------------------------------- text

struct UnrefLayout {
    // Layouts are GObjects, so each is released with g_object_unref when its Layout goes out of
    // scope.
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using Layout = std::unique_ptr<PangoLayout, UnrefLayout>;

// Every measure, draw and SVG call builds its layout here, so text is measured and shown with the
// same font, size, weight and width limit.
Layout make_layout(cairo_t* cr, const FontOptions& fonts, const Text& text) {
    Layout layout(pango_cairo_create_layout(cr));
    pango_cairo_context_set_font_options(pango_layout_get_context(layout.get()), fonts.options);
    // The layout caches metrics from its context; this makes it pick up the unhinted font options
    // just set.
    pango_layout_context_changed(layout.get());
    PangoFontDescription* font = pango_font_description_from_string(font_family);
    // An absolute size is in device units, that is figure pixels, so a Text of size u is set u
    // pixels high whatever the surface's resolution.
    pango_font_description_set_absolute_size(font, text.size * PANGO_SCALE);
    if (text.bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout.get(), font);
    pango_font_description_free(font);
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    if (text.limit > 0.0) {
        // Pango widths are ints in 1/1024ths of a unit; capping at 1e6 keeps 1e6 * 1024, about
        // 1.02e9, under the int limit for very wide figures.
        pango_layout_set_width(layout.get(), static_cast<int>(std::min(text.limit, 1e6) * PANGO_SCALE));
        pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    }
    pango_layout_set_text(layout.get(), text.text.data(), static_cast<int>(text.text.size()));
    return layout;
}

// Fills in only width and height, from the logical box, which is the box that x and y place at its
// top left.
void measure(cairo_t* cr, const FontOptions& fonts, Text& text) {
    const Layout layout = make_layout(cr, fonts, text);
    PangoRectangle logical{};
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    text.width = static_cast<double>(logical.width) / PANGO_SCALE;
    text.height = static_cast<double>(logical.height) / PANGO_SCALE;
}

// Moves to the Text's top left, because pango_cairo_show_layout draws from the current point.
// Empty text draws nothing.
void draw_text(cairo_t* cr, const FontOptions& fonts, const Text& text, double outline) {
    if (text.text.empty()) return;
    const Layout layout = make_layout(cr, fonts, text);
    cairo_move_to(cr, text.x, text.y);
    if (!text.outlined) {
        cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
        pango_cairo_show_layout(cr, layout.get());
        return;
    }
    // Outlined text is built as a path: it is stroked dark at twice the outline width, so one
    // outline's width shows beyond the glyph edges, and then filled white on top.
    pango_cairo_layout_path(cr, layout.get());
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_set_line_width(cr, 2.0 * outline);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // A document keeps the label as text over its outline, so that readers
    // find it; pixels are filled from the same path as they always were.
    if (cairo_surface_get_type(cairo_get_target(cr)) == CAIRO_SURFACE_TYPE_PDF) {
        cairo_stroke(cr);
        cairo_move_to(cr, text.x, text.y);
        cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
        pango_cairo_show_layout(cr, layout.get());
        return;
    }
    cairo_stroke_preserve(cr);
    cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    cairo_fill(cr);
}

// The text as a layout shows it: cut with an ellipsis where it is.
std::string shown_text(cairo_t* cr, const FontOptions& fonts, const Text& text) {
    // SVG text elements cannot ellipsize, so this rebuilds the string Pango would show within
    // text.limit; text that is not cut is returned as it is.
    const Layout layout = make_layout(cr, fonts, text);
    if (!pango_layout_is_ellipsized(layout.get())) return text.text;
    // The longest start of whole characters that fits with the ellipsis.
    std::string shown = text.text;
    while (!shown.empty()) {
        std::size_t cut = shown.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
        shown.resize(cut);
        Text tried = text;
        tried.text = shown + "\xE2\x80\xA6";
        tried.limit = 0.0;
        measure(cr, fonts, tried);
        // The candidate is measured without a limit, so its true width including the ellipsis is
        // compared against the original limit.
        if (tried.width <= text.limit) return tried.text;
    }
    // Reached when even one character plus the ellipsis is too wide: only the ellipsis is written.
    return "\xE2\x80\xA6";
}

// Escapes the characters that would break SVG element content or a double-quoted attribute.
void append_escaped(std::string& out, const std::string& text) {
    for (const char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
}

// Writes one Text as an SVG text element, multiplying positions and sizes by scale to turn figure
// pixels into the document's user units.
void append_svg_text(std::string& out, cairo_t* cr, const FontOptions& fonts, const Text& text, double outline,
                     double scale) {
    if (text.text.empty()) return;
    const Layout layout = make_layout(cr, fonts, text);
    // SVG's y is the baseline, while Text.y is the top of the logical box, so the layout's
    // baseline offset is added.
    const double baseline = static_cast<double>(pango_layout_get_baseline(layout.get())) / PANGO_SCALE;
    out += format_c("<text x=\"%.3f\" y=\"%.3f\" font-family=\"%s\" font-size=\"%.3f\"", text.x * scale,
                    (text.y + baseline) * scale, font_family, text.size * scale);
    if (text.bold) out += " font-weight=\"bold\"";
    // paint-order stroke draws the dark outline under the white fill, giving the same look as
    // draw_text's stroke-then-fill.
    if (text.outlined)
        out += format_c(" fill=\"#ffffff\" stroke=\"#1a1a1a\" stroke-width=\"%.3f\" stroke-linejoin=\"round\" "
                        "paint-order=\"stroke\"",
                        2.0 * outline * scale);
    else
        out += " fill=\"#000000\"";
    // Keeps runs of spaces, such as those printable puts in place of control bytes.
    out += " xml:space=\"preserve\">";
    append_escaped(out, shown_text(cr, fonts, text));
    out += "</text>\n";
}

// ---------------------------------------------------------------- layout

std::int64_t display_height(const FigurePanel& panel) {
    // The rows an image takes when shown at its physical aspect: height times the pixel's
    // height-to-width ratio. For example, 256 rows of pixels 4 tall by 2 wide give 512 rows.
    // Without a pixel size, the rows are the image's own.
    if (!panel.pixel) return panel.height;
    const double rows = std::round(panel.height * (panel.pixel->height / panel.pixel->width));
    // Non-finite or oversized results become one past the largest side, so lay_out's size check
    // refuses the panel instead of overflowing the cast.
    if (!std::isfinite(rows) || rows > static_cast<double>(largest_figure_side)) return largest_figure_side + 1;
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(rows));
}

// The measuring surface: text sizes do not depend on it (unhinted metrics).
struct Measurer {
    // A 1x1 image surface that exists only to give Pango a cairo context for measuring; nothing is
    // drawn on it.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(surface);
    ~Measurer() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    Measurer() = default;
    Measurer(const Measurer&) = delete;
    Measurer& operator=(const Measurer&) = delete;
};

// Colour entries hold 0 to 255 per channel; cairo takes 0 to 1.
void set_colour(cairo_t* cr, const ColorEntry& colour) {
    cairo_set_source_rgb(cr, colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0);
}

// The scale bar in the image's bottom left corner, length pixels long, with
// its label (text_size high) centred over it, kept inside the image.
void place_scale_bar(cairo_t* cr, const FontOptions& fonts, PanelFigure& place, std::int64_t length,
                     const std::string& label, double u, double outline, double text_size) {
    const FigureBox& image = place.image;
    // The bar is at least 2 pixels thick, and 0.3 u otherwise: u = 46 gives round(13.8) = 14. The
    // pad includes the outline, so the dark edge drawn around the bar stays inside the image.
    const auto thickness = static_cast<std::int64_t>(std::max(2.0, std::round(0.3 * u)));
    const auto pad = static_cast<std::int64_t>(std::round(0.5 * u + outline));
    place.scale_bar = FigureBox{image.x + pad, image.y + image.height - pad - thickness, length, thickness};
    place.scale_label = Text{label, text_size};
    place.scale_label.outlined = true;
    measure(cr, fonts, place.scale_label);
    const double centre = static_cast<double>(place.scale_bar->x) + static_cast<double>(length) / 2.0;
    // The label is centred over the bar but starts no further left than one outline inside the
    // image, so a short bar near the edge keeps its label in view.
    place.scale_label.x = std::max(static_cast<double>(image.x) + outline, centre - place.scale_label.width / 2.0);
    // Sits above the bar's dark edge by one outline plus 0.1 u.
    place.scale_label.y = static_cast<double>(place.scale_bar->y) - outline - 0.1 * u - place.scale_label.height;
}

// The colour bar of a panel beside its image, gap from it and width wide:
// its colours, its ticks and their labels (text_size high) and its unit
// over it; returns the rightmost point the bar's parts reach. u is the
// figure's text unit, which sets the ticks' length and the spacing.
double place_bar(cairo_t* cr, const FontOptions& fonts, const FigurePanel& panel, PanelFigure& place, double u,
                 double label_height, double gap, double width, double text_size) {
    const FigureBox& image = place.image;
    const double tick_length = std::round(0.3 * u);
    // The bar has the image's top and height, so its rows line up with the image rows one to one.
    FigureBox bar{image.x + image.width + static_cast<std::int64_t>(gap), image.y, static_cast<std::int64_t>(width),
                  image.height};
    const double high = std::max(panel.low, panel.high), low = std::min(panel.low, panel.high);
    // The end rows show the end values themselves, so the bar shows the
    // colours of saturation as the picture does.
    place.bar_colours.resize(static_cast<std::size_t>(bar.height));
    for (std::int64_t row = 0; row < bar.height; ++row) {
        // The rows run linearly from high to low, ends included: a 5-row bar over 0..10 takes the
        // colours at 10, 7.5, 5, 2.5 and 0. A 1-row bar takes the high end.
        const double value = bar.height == 1 ? high : high - (high - low) * row / (bar.height - 1);
        place.bar_colours[static_cast<std::size_t>(row)] = panel.color_at(value);
    }
    // As many ticks as there is room for labels beside the bar.
    const auto room = static_cast<std::size_t>(std::max(0.0, bar.height / (1.3 * label_height))) + 1;
    const Ticks ticks = choose_ticks(panel.low, panel.high, panel.unit, std::clamp<std::size_t>(room, 2, 8));
    const double label_x = static_cast<double>(bar.x + bar.width) + tick_length + 0.2 * u;
    double right = static_cast<double>(bar.x + bar.width) + tick_length;
    for (std::size_t k = 0; k < ticks.values.size(); ++k) {
        // share is 0 at the high end and 1 at the low end. Equal ends put the single tick at
        // mid-height.
        const double share = high > low ? (high - ticks.values[k]) / (high - low) : 0.5;
        // Rounded to a whole row and then moved half a row down to the row's centre line, so a
        // 1-pixel tick covers exactly one row of colour.
        const double row = static_cast<double>(bar.y) + std::round(share * (bar.height - 1)) + 0.5;
        place.tick_rows.push_back(row);
        Text label{ticks.labels[k], text_size};
        measure(cr, fonts, label);
        label.x = label_x;
        // Tick labels are centred vertically on their tick, so the top label reaches about half
        // its height above the image; the unit is placed above that overhang.
        label.y = row - label.height / 2.0;
        right = std::max(right, label.x + label.width);
        place.tick_labels.push_back(std::move(label));
    }
    place.unit = Text{printable(ticks.unit), text_size};
    measure(cr, fonts, place.unit);
    place.unit.x = static_cast<double>(bar.x);
    // 0.55 label heights clears the top tick label's half height, and 0.1 u more leaves a gap
    // between the two texts.
    place.unit.y = static_cast<double>(image.y) - 0.55 * label_height - 0.1 * u - place.unit.height;
    right = std::max(right, place.unit.x + place.unit.width);
    place.bar = bar;
    return right;
}

// ---------------------------------------------------------------- page figures

constexpr double default_font_points = 7.0;
constexpr double narrowest_panel_mm = 40.0;
constexpr double points_per_mm = 72.0 / 25.4;

// A page figure's bar: its gap from the image and its own width.
double page_bar_gap(double u) { return std::round(0.4 * u); }
double page_bar_breadth(double u) { return std::max(1.0, std::round(0.8 * u)); }

// The width the bar beside an image takes, from the widest label its ticks
// could have: the image gets the rest of its cell.
double page_bar_width(cairo_t* cr, const FontOptions& fonts, const FigurePanel& panel, double u) {
    // Sized for the most ticks choose_ticks can return (8), so the cell keeps room for the widest
    // label whatever count place_bar later picks.
    const Ticks ticks = choose_ticks(panel.low, panel.high, panel.unit, 8);
    double widest = 0.0;
    for (const std::string& label : ticks.labels) {
        Text text{label, u};
        measure(cr, fonts, text);
        widest = std::max(widest, text.width);
    }
    Text unit{printable(ticks.unit), u};
    measure(cr, fonts, unit);
    const double beside = page_bar_gap(u) + page_bar_breadth(u);
    // The first term reaches the right edge of the tick labels: gap, bar, tick length, 0.2 u and
    // the widest label. The second reaches the right edge of the unit, which starts at the bar's
    // left edge and so ends at gap plus its width.
    return std::max(beside + std::round(0.3 * u) + 0.2 * u + widest, beside + unit.width - std::round(0.8 * u));
}

bool has_bar(const FigureOptions& options, const FigurePanel& panel) {
    // A bar needs a colour function and finite ends; otherwise the panel simply has none.
    return options.bar && panel.color_at && std::isfinite(panel.low) && std::isfinite(panel.high);
}

// A figure for a page: as wide as asked, its text at the size asked, the
// images in a grid, each scaled to its cell. Its pixels are dots at the
// figure's dpi, so that a point is dpi / 72 of them.
Figure lay_out_page(const std::string& file_title, const std::vector<FigurePanel>& panels,
                    const FigureOptions& options, const FontOptions& fonts, cairo_t* cr) {
    Figure figure;
    // scale turns points to pixels: at 300 dpi a point is 300 / 72, about 4.17 pixels, and 7-point
    // text is about 29.2 pixels high.
    figure.dpi = options.dpi.value_or(dots_per_inch);
    const double scale = figure.dpi / 72.0;  // pixels a point
    figure.points_a_pixel = 1.0 / scale;
    // 85 mm by default, which is about 240.9 points and 1003.9 pixels at 300 dpi.
    const double width_points = options.width_points.value_or(85.0 * points_per_mm);
    figure.page_width_points = width_points;
    const double u = options.font_points.value_or(default_font_points) * scale;
    figure.text_size = u;
    figure.line = 0.5 * scale;     // half a point
    figure.outline = 0.5 * scale;
    const double page = width_points * scale;
    const double margin = std::round(0.5 * u), gap = std::round(1.2 * u);
    const std::size_t count = panels.size();
    // Without a set column count, one column per 40 mm that fits: 240.9 / 113.4 gives floor(2.12)
    // = 2 columns. The clamp keeps at least one column and no more columns than panels.
    std::size_t columns = options.columns > 0 ? static_cast<std::size_t>(options.columns)
                                              : static_cast<std::size_t>(std::max(
                                                    1.0, std::floor(width_points / (narrowest_panel_mm * points_per_mm))));
    columns = std::clamp<std::size_t>(columns, 1, count);
    // With the defaults above, the margin is round(14.6) = 15 and the gap round(35) = 35, so each
    // of 2 cells is (1003.9 - 30 - 35) / 2, about 469.5 pixels wide.
    const double cell = (page - 2.0 * margin - static_cast<double>(columns - 1) * gap) / static_cast<double>(columns);

    // A one-digit label's height stands for every tick label's height in the spacing rules.
    Text sample{"0", u};
    measure(cr, fonts, sample);
    const double label_height = sample.height;

    double y = margin;
    if (options.titles && !file_title.empty()) {
        Text title{printable(file_title), u};
        title.x = margin;
        title.y = y;
        // The page width is known here, so the file title is cut to it at once; lay_out's row path
        // can only do this at the end.
        title.limit = page - 2.0 * margin;
        measure(cr, fonts, title);
        y += title.height + 0.3 * u;
        figure.file_title = std::move(title);
    }
    // notitle leaves out the file's name, nochannel the channels' names.
    const bool names = options.channel_names;
    bool any_bar = false;
    for (const FigurePanel& panel : panels) any_bar = any_bar || has_bar(options, panel);
    // One header height for every row of the grid, so all images in a row start at the same y.
    // When any panel has a bar, it must fit the bar's unit and half a tick label.
    double header = names || options.letters ? label_height + 0.25 * u : 0.0;
    if (any_bar) header = std::max(header, label_height * 1.55 + 0.1 * u);

    for (std::size_t first = 0; first < count; first += columns) {
        const auto image_top = static_cast<std::int64_t>(std::ceil(y + header));
        double bottom = static_cast<double>(image_top);
        for (std::size_t k = first; k < std::min(count, first + columns); ++k) {
            const FigurePanel& panel = panels[k];
            // Cells are a fixed step apart; a panel narrower than its cell leaves the rest of the
            // cell empty.
            const double left = std::round(margin + static_cast<double>(k - first) * (cell + gap));
            const bool bar = has_bar(options, panel);
            // The image gets what the cell leaves after its bar; a bar wider than the cell makes
            // the page too narrow, and layout stops.
            const double image_width = std::floor(cell - (bar ? page_bar_width(cr, fonts, panel, u) : 0.0));
            if (image_width < 1.0) {
                figure.problem = write_failure(WriteKind::too_large, "the page is too narrow for the figure's panels");
                return figure;
            }
            const double aspect = static_cast<double>(display_height(panel)) / static_cast<double>(panel.width);
            PanelFigure place;
            place.source_width = panel.width;
            place.source_height = panel.height;
            place.image = {static_cast<std::int64_t>(left), image_top, static_cast<std::int64_t>(image_width),
                           std::max<std::int64_t>(1, std::llround(image_width * aspect))};
            const FigureBox& image = place.image;
            double right = static_cast<double>(image.x + image.width);
            if (bar) {
                right = std::max(right, place_bar(cr, fonts, panel, place, u, label_height, page_bar_gap(u),
                                                  page_bar_breadth(u), u));
                // The lowest tick label hangs about half a label height below the image, so the
                // row's bottom includes it.
                bottom = std::max(bottom, static_cast<double>(image.y + image.height) + 0.55 * label_height);
            }
            if (options.scale_bar && panel.pixel) {
                // nm per figure pixel after the image is scaled. For example, 512 columns of 2 nm
                // drawn 469 wide give 2.18. choose_scale_bar(1024) returns 200 nm, which becomes
                // round(91.6) = 92 pixels.
                const double nm_per_pixel = panel.pixel->width * static_cast<double>(panel.width) / image_width;
                const std::optional<ScaleBar> scale_bar = choose_scale_bar(panel.width * panel.pixel->width);
                const std::int64_t length =
                    scale_bar ? static_cast<std::int64_t>(std::llround(scale_bar->length / nm_per_pixel)) : 0;
                if (length >= 1) place_scale_bar(cr, fonts, place, length, scale_bar->label, u, figure.outline, u);
            }
            double text_left = static_cast<double>(image.x);
            if (options.letters) {
                // Letters run a to z by panel index and start over at a from the 27th panel.
                Text letter{std::string(1, static_cast<char>('a' + k % 26)), u};
                letter.bold = true;
                measure(cr, fonts, letter);
                letter.x = static_cast<double>(image.x);
                letter.y = static_cast<double>(image.y) - 0.25 * u - letter.height;
                text_left = letter.x + letter.width + 0.4 * u;
                place.letter = std::move(letter);
            }
            if (names) {
                // Over the image, clear of the letter and of the bar's unit.
                const double text_right = place.bar ? place.unit.x - 0.3 * u : right;
                Text title{printable(panel.title), u};
                title.limit = std::max(1.0, text_right - text_left);
                measure(cr, fonts, title);
                const double centre = static_cast<double>(image.x) + static_cast<double>(image.width) / 2.0;
                // Centred over the image, pulled left so it ends by text_right, and never moved
                // left past the letter.
                title.x = std::max(text_left, std::min(centre - title.width / 2.0, text_right - title.width));
                title.y = static_cast<double>(image.y) - 0.25 * u - title.height;
                place.title = std::move(title);
            }
            bottom = std::max(bottom, static_cast<double>(image.y + image.height));
            figure.panels.push_back(std::move(place));
        }
        // The next grid row starts 0.8 u below the lowest part of this one; the figure's height
        // removes this gap after the last row.
        y = bottom + 0.8 * u;
    }
    figure.width = std::max<std::int64_t>(1, std::llround(page));
    figure.height = static_cast<std::int64_t>(std::ceil(y - 0.8 * u + margin));
    if (figure.width > largest_figure_side || figure.height > largest_figure_side ||
        figure.width * figure.height > largest_figure_pixels)
        figure.problem = write_failure(WriteKind::too_large, "the figure would be too large");
    return figure;
}

}  // namespace

std::string printable(const std::string& text) {
    // g_utf8_make_valid replaces invalid sequences, so text in any 8-bit set becomes valid UTF-8.
    // Bytes 0x80 and above belong to multi-byte characters and are left alone.
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out = valid;
    g_free(valid);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

WriteResult cairo_failure(cairo_status_t status) {
    // Running out of memory keeps its own kind; any other status carries cairo's text for it.
    if (status == CAIRO_STATUS_NO_MEMORY) return write_failure(WriteKind::out_of_memory);
    return write_failure(WriteKind::encoder_failed, cairo_status_to_string(status));
}

Figure lay_out(const std::string& file_title, const std::vector<FigurePanel>& panels, const FigureOptions& options,
               const FontOptions& fonts) {
    Figure figure;
    if (panels.empty()) {
        figure.problem = write_failure(WriteKind::nothing_to_write, "no image to draw");
        return figure;
    }
    std::int64_t base = 1;
    for (const FigurePanel& panel : panels) {
        // A panel without rows or with a zero side has nothing to draw, so the whole figure is
        // refused.
        if (panel.width == 0 || panel.height == 0 || !panel.rows) {
            figure.problem = write_failure(WriteKind::nothing_to_write, "an image without pixels");
            return figure;
        }
        const std::int64_t rows = display_height(panel);
        if (rows > largest_figure_side || panel.width > largest_figure_side) {
            figure.problem = write_failure(WriteKind::too_large, "the figure would be too large");
            return figure;
        }
        // base is the largest side of any displayed image, from which the row layout sizes its
        // text.
        base = std::max({base, std::int64_t{panel.width}, rows});
    }
    Measurer measurer;
    // The measuring context must work before any text is measured; its failure is reported as a
    // cairo failure.
    if (cairo_status(measurer.cr) != CAIRO_STATUS_SUCCESS) {
        figure.problem = cairo_failure(cairo_status(measurer.cr));
        return figure;
    }
    cairo_t* cr = measurer.cr;
    // Page figures share the checks above but use their own layout.
    if (options.for_page()) return lay_out_page(file_title, panels, options, fonts, cr);

    // Text grows with the images, so that a figure shown at any size reads alike.
    const double u = std::max(14.0, std::round(0.045 * static_cast<double>(base)));
    const double small = std::round(0.85 * u);
    figure.text_size = u;
    figure.line = std::max(1.0, std::round(u / 14.0));
    figure.outline = std::max(1.0, std::round(u / 12.0));
    const double margin = std::round(0.8 * u);

    Text sample{"0", small};
    measure(cr, fonts, sample);
    const double label_height = sample.height;

    double y = margin;
    if (options.titles && !file_title.empty()) {
        Text title{printable(file_title), std::round(1.15 * u)};
        title.x = margin;
        title.y = y;
        measure(cr, fonts, title);
        y += title.height + 0.35 * u;
        figure.file_title = std::move(title);
    }
    double title_height = 0.0;
    if (options.channel_names) {
        // "Hg" is measured so the title band has one line's height whatever the actual titles
        // hold.
        Text row{"Hg", u};
        measure(cr, fonts, row);
        title_height = row.height;
    }
    // Room above the images: the titles, the bar's unit over it and half a tick label.
    double top = y + (options.channel_names ? title_height + 0.25 * u : 0.0);
    // The bar's unit and half a tick label must fit above the images too, when that is more than
    // the titles need.
    if (options.bar) top = std::max(top, y + label_height * 1.55 + 0.1 * u);
    const std::int64_t image_top = static_cast<std::int64_t>(std::ceil(top));

    std::int64_t bottom = 0;
    double x = margin;
    for (const FigurePanel& panel : panels) {
        PanelFigure place;
        place.source_width = panel.width;
        place.source_height = panel.height;
        // One figure pixel per image column, so the image is drawn at its own width and only
        // stretched in height to its physical aspect.
        place.image = {static_cast<std::int64_t>(x), image_top, panel.width, display_height(panel)};
        const FigureBox& image = place.image;
        double right = static_cast<double>(image.x + image.width);

        const bool finite_ends = std::isfinite(panel.low) && std::isfinite(panel.high);
        if (options.bar && panel.color_at && finite_ends) {
            right = std::max(right, place_bar(cr, fonts, panel, place, u, label_height, std::round(0.5 * u),
                                              std::round(0.9 * u), small));
            // ceil keeps the bottom a whole pixel while counting the lowest tick label's overhang.
            bottom = std::max(bottom, static_cast<std::int64_t>(std::ceil(image.y + image.height + 0.55 * label_height)));
        }

        if (options.scale_bar && panel.pixel) {
            const std::optional<ScaleBar> scale = choose_scale_bar(panel.width * panel.pixel->width);
            const std::int64_t length =
                scale ? static_cast<std::int64_t>(std::llround(scale->length / panel.pixel->width)) : 0;
            if (length >= 1) place_scale_bar(cr, fonts, place, length, scale->label, u, figure.outline, small);
        }

        if (options.channel_names) {
            Text title{printable(panel.title), u};
            // A title may run over the bar's width as well, up to the panel's furthest part.
            title.limit = right - static_cast<double>(image.x);
            measure(cr, fonts, title);
            const double centre = static_cast<double>(image.x) + static_cast<double>(image.width) / 2.0;
            // Centred on the image, pulled left so it ends by the panel's right edge, and never
            // left of the image.
            title.x = std::max(static_cast<double>(image.x), std::min(centre - title.width / 2.0, right - title.width));
            title.y = static_cast<double>(image.y) - 0.25 * u - title.height;
            place.title = std::move(title);
        }

        bottom = std::max(bottom, image.y + image.height);
        figure.panels.push_back(std::move(place));
        // The next panel starts 1.5 u past this panel's furthest part, on a whole pixel.
        x = std::ceil(right + 1.5 * u);
    }
    // Takes back the gap added after the last panel and adds the right margin. For example, right
    // 700.2 and u 14 give x = 722 and width ceil(722 - 21 + 11) = 712.
    figure.width = static_cast<std::int64_t>(std::ceil(x - 1.5 * u + margin));
    figure.height = bottom + static_cast<std::int64_t>(margin);
    // The figure's width is only known now, so the title is cut to it and measured again.
    if (figure.file_title) figure.file_title->limit = static_cast<double>(figure.width) - 2.0 * margin;
    if (figure.file_title) measure(cr, fonts, *figure.file_title);
    if (figure.width > largest_figure_side || figure.height > largest_figure_side ||
        figure.width * figure.height > largest_figure_pixels)
        figure.problem = write_failure(WriteKind::too_large, "the figure would be too large");
    return figure;
}

// ---------------------------------------------------------------- drawing

void draw_figure(cairo_t* cr, const Figure& figure, const FontOptions& fonts,
                 const std::vector<cairo_surface_t*>* images, bool text) {
    // Draws panels in order, each image before its bars and labels, so text lands over the pixels.
    // images, when given, must hold one surface per panel, in panel order.
    for (std::size_t k = 0; k < figure.panels.size(); ++k) {
        const PanelFigure& panel = figure.panels[k];
        const FigureBox& image = panel.image;
        if (images != nullptr) {
            // Every pixel at full resolution, stretched to the physical
            // aspect without smoothing.
            cairo_save(cr);
            cairo_translate(cr, static_cast<double>(image.x), static_cast<double>(image.y));
            // Maps source pixels onto the image box: in the row layout the x scale is 1 and y
            // stretches to the aspect; in the page layout both scale to the cell.
            cairo_scale(cr, static_cast<double>(image.width) / static_cast<double>(panel.source_width),
                        static_cast<double>(image.height) / static_cast<double>(panel.source_height));
            cairo_set_source_surface(cr, (*images)[k], 0.0, 0.0);
            // Nearest-neighbour filtering keeps each data pixel a sharp block when enlarged.
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
            cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_NONE);
            // Painted, not filled: the documents then place the image
            // itself, which viewers draw with its filter (a fill becomes a
            // pattern, smoothed as it is scaled).
            cairo_paint(cr);
            cairo_restore(cr);
        }
        if (panel.bar) {
            const FigureBox& bar = *panel.bar;
            // One rectangle per run of a colour, each reaching one row into
            // the next, which covers it: no seam shows between them at any zoom.
            std::size_t start = 0;
            // Runs of equal colour become one rectangle. Colours A, A, B give a rectangle over
            // rows 0 to 2, taller by one row that B's rectangle then covers, and B over row 2
            // alone. The last run gets no extra row, so nothing spills below the bar.
            for (std::size_t row = 1; row <= panel.bar_colours.size(); ++row) {
                const bool ends = row == panel.bar_colours.size();
                const ColorEntry& colour = panel.bar_colours[start];
                if (!ends) {
                    const ColorEntry& next = panel.bar_colours[row];
                    if (next.red == colour.red && next.green == colour.green && next.blue == colour.blue) continue;
                }
                set_colour(cr, colour);
                const double extra = ends ? 0.0 : 1.0;
                cairo_rectangle(cr, static_cast<double>(bar.x), static_cast<double>(bar.y) + static_cast<double>(start),
                                static_cast<double>(bar.width), static_cast<double>(row - start) + extra);
                cairo_fill(cr);
                start = row;
            }
            const double half = figure.line / 2.0;
            cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
            cairo_set_line_width(cr, figure.line);
            // The frame is offset by half the line width, so the stroke lies just outside the bar
            // and covers none of its colours.
            cairo_rectangle(cr, static_cast<double>(bar.x) - half, static_cast<double>(bar.y) - half,
                            static_cast<double>(bar.width) + figure.line, static_cast<double>(bar.height) + figure.line);
            cairo_stroke(cr);
            // Ticks end 0.2 text sizes before their labels, which is where the tick length ends.
            // tick_rows and tick_labels are filled together, so with no labels there are no ticks
            // and 0.0 is never used.
            const double tick_end = panel.tick_labels.empty() ? 0.0 : panel.tick_labels.front().x - 0.2 * figure.text_size;
            for (double row : panel.tick_rows) {
                // Ticks start one line width past the bar's right edge, outside the frame.
                cairo_move_to(cr, static_cast<double>(bar.x + bar.width) + figure.line, row);
                cairo_line_to(cr, tick_end, row);
            }
            cairo_stroke(cr);
            if (text) {
                for (const Text& label : panel.tick_labels) draw_text(cr, fonts, label, figure.outline);
                draw_text(cr, fonts, panel.unit, figure.outline);
            }
        }
        if (panel.title && text) draw_text(cr, fonts, *panel.title, figure.outline);
        if (panel.letter && text) draw_text(cr, fonts, *panel.letter, figure.outline);
        if (panel.scale_bar) {
            const FigureBox& scale = *panel.scale_bar;
            cairo_save(cr);
            cairo_rectangle(cr, static_cast<double>(image.x), static_cast<double>(image.y),
                            static_cast<double>(image.width), static_cast<double>(image.height));
            // Clipped to the image, so the bar's dark edge and label never draw outside the
            // picture.
            cairo_clip(cr);
            const double edge = figure.outline;
            cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
            // A dark rectangle one outline wider on each side goes under the white bar, so the bar
            // shows on light images too.
            cairo_rectangle(cr, static_cast<double>(scale.x) - edge, static_cast<double>(scale.y) - edge,
                            static_cast<double>(scale.width) + 2.0 * edge, static_cast<double>(scale.height) + 2.0 * edge);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
            cairo_rectangle(cr, static_cast<double>(scale.x), static_cast<double>(scale.y),
                            static_cast<double>(scale.width), static_cast<double>(scale.height));
            cairo_fill(cr);
            if (text) draw_text(cr, fonts, panel.scale_label, figure.outline);
            cairo_restore(cr);
        }
    }
    if (figure.file_title && text) draw_text(cr, fonts, *figure.file_title, figure.outline);
}

// Lists the labels draw_figure skips when text is false, in the same order; the measuring context
// only builds layouts for baselines and cut text.
std::string svg_text_elements(const Figure& figure, const FontOptions& fonts, double scale) {
    Measurer measurer;
    cairo_t* cr = measurer.cr;
    std::string out;
    for (const PanelFigure& panel : figure.panels) {
        if (panel.bar) {
            for (const Text& label : panel.tick_labels) append_svg_text(out, cr, fonts, label, figure.outline, scale);
            append_svg_text(out, cr, fonts, panel.unit, figure.outline, scale);
        }
        if (panel.title) append_svg_text(out, cr, fonts, *panel.title, figure.outline, scale);
        if (panel.letter) append_svg_text(out, cr, fonts, *panel.letter, figure.outline, scale);
        // Drawn over the image, as the image clips it.
        if (panel.scale_bar) append_svg_text(out, cr, fonts, panel.scale_label, figure.outline, scale);
    }
    if (figure.file_title) append_svg_text(out, cr, fonts, *figure.file_title, figure.outline, scale);
    return out;
}

}  // namespace figure

using namespace figure;

Ticks choose_ticks(double low, double high, const std::string& unit, std::size_t max_count) {
    // Reversed ends are swapped, so the ticks always run upward.
    if (low > high) std::swap(low, high);
    Ticks ticks;
    const DisplayUnit shown = display_unit(std::max(std::fabs(low), std::fabs(high)), unit);
    ticks.unit = shown.name;
    ticks.scale = shown.scale;
    const double from = low * shown.scale, to = high * shown.scale;
    // Non-finite ends give no ticks, but the unit is still set.
    if (!std::isfinite(from) || !std::isfinite(to)) return ticks;
    const double span = to - from;
    // A zero span, or one so small that span / 1e4 is not a normal number, gives one tick at the
    // low end. Its value keeps the data's unit, while its label is in the shown unit.
    if (!(span > 0.0) || !std::isfinite(span) || !std::isnormal(span / 1e4)) {
        // No span to divide: the one value there is.
        std::string label = format_c("%g", from);
        if (label.front() == '-') label.replace(0, 1, minus_sign);
        ticks.values.push_back(low);
        ticks.labels.push_back(label);
        return ticks;
    }
    max_count = std::clamp<std::size_t>(max_count, 2, 8);
    // The smallest step of 1, 2 or 5 x 10^k that gives at most max_count
    // ticks; when that gives fewer than 4 (a span of 16 to 20 times 10^k,
    // badly placed), the step before it, with a few more.
    const double decade = std::pow(10.0, std::floor(std::log10(span)) - 2.0);
    double step = 0.0, before = 0.0;
    // Trying 1, 2 and 5 times each power, from span 17 and at most 8 ticks: 0.1, 0.2, 0.5, 1 and 2
    // all give too many, and 5 gives 4 ticks (0, 5, 10, 15). The search must end, because once the
    // step passes the span at most 2 multiples fit.
    for (double power = decade; step == 0.0; power *= 10.0)
        for (double mantissa : {1.0, 2.0, 5.0}) {
            const double candidate = mantissa * power;
            if (multiples_within(from, to, candidate) <= static_cast<double>(max_count)) {
                step = candidate;
                break;
            }
            before = candidate;
        }
    // Only when 8 are allowed. For example, from 1 to 18, step 5 gives only 5, 10 and 15, so step
    // 2 is taken and gives 9 ticks, from 2 to 18.
    if (max_count == 8 && before > 0.0 && multiples_within(from, to, step) < 4.0) step = before;
    const double first = std::ceil(from / step - 1e-9);
    const auto count = static_cast<std::size_t>(multiples_within(from, to, step));
    for (std::size_t k = 0; k < count; ++k) {
        double value = (first + static_cast<double>(k)) * step;
        // A tiny residue from floating-point rounding near zero becomes exactly 0, so the label is
        // "0".
        if (std::fabs(value) < step * 1e-6) value = 0.0;  // never "-0"
        // Values go back to the data's unit for placing; labels stay in the shown unit.
        ticks.values.push_back(value / shown.scale);
        ticks.labels.push_back(tick_label(value, step));
    }
    return ticks;
}

// The longest 1, 2 or 5 times 10^k length of at most 30% of the image width.
std::optional<ScaleBar> choose_scale_bar(double width_nm) {
    if (!(width_nm > 0.0) || !std::isfinite(width_nm)) return std::nullopt;
    const double limit = 0.3 * width_nm;
    double power = std::pow(10.0, std::floor(std::log10(limit)));
    if (!(power > 0.0) || !std::isfinite(power)) return std::nullopt;
    // log10 may round either way at an exact power of ten.
    if (power * 10.0 <= limit * (1.0 + 1e-12)) power *= 10.0;
    double length = power;
    for (double mantissa : {5.0, 2.0})
        if (mantissa * power <= limit * (1.0 + 1e-12)) {
            length = mantissa * power;
            break;
        }
    // If rounding in log10 left power itself over the limit, half of it is used.
    if (length > limit * (1.0 + 1e-12)) length = power / 2.0;  // rounding put power just over the limit
    struct Unit {
        double nanometres;
        const char* name;
    };
    // Largest first, so the first entry the length reaches gives a value of at least 1; a length
    // below all of them keeps the last entry.
    constexpr Unit units[] = {{1e6, "mm"}, {1e3, "\xC2\xB5m"}, {1.0, "nm"}, {1e-3, "pm"}};
    const Unit* unit = &units[3];
    for (const Unit& candidate : units)
        if (length >= candidate.nanometres * (1.0 - 1e-9)) {
            unit = &candidate;
            break;
        }
    // A length of 200 reaches the 1 nm entry, which gives "200 nm"; a length of 1000 takes the 1e3
    // entry and prints 1.
    return ScaleBar{length, format_c("%g %s", length / unit->nanometres, unit->name)};
}

FigurePlace place_figure(const std::string& file_title, const std::vector<FigurePanel>& panels,
                         const FigureOptions& options) {
    // The layout only measures text, so these font options live only for this call.
    const FontOptions fonts;
    const Figure figure = lay_out(file_title, panels, options, fonts);
    FigurePlace place;
    place.width = figure.width;
    place.height = figure.height;
    place.text_size = figure.text_size;
    place.problem = write_result_text(figure.problem);
    // Each panel's image, colour bar and scale bar boxes are copied in figure pixels; the text is
    // left out.
    for (const PanelFigure& panel : figure.panels) place.panels.push_back({panel.image, panel.bar, panel.scale_bar});
    return place;
}

}  // namespace dozaru
