#include "outputs/figure.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <pango/pangocairo.h>
#include <spng.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "base/numbers.h"
#include "outputs/output_file.h"

namespace dozaru {
namespace {

constexpr double dots_per_inch = 300.0;
constexpr double points_per_pixel = 72.0 / dots_per_inch;
constexpr double metres_per_inch = 0.0254;
constexpr const char* font_family = "DejaVu Sans";
constexpr const char* minus_sign = "\xE2\x88\x92";
// cairo's image surfaces hold at most this many pixels a side.
constexpr std::int64_t largest_surface_side = 32767;
// A figure beyond these is refused rather than written for hours.
constexpr std::int64_t largest_figure_side = std::int64_t{1} << 20;
constexpr std::int64_t largest_figure_pixels = std::int64_t{1} << 30;

// ---------------------------------------------------------------- ticks and scale bar

struct DisplayUnit {
    std::string name;
    double scale = 1.0;
};

DisplayUnit display_unit(double magnitude, const std::string& unit) {
    if (unit.empty()) return {"raw units", 1.0};
    if (unit == "nm") return magnitude >= 1e4 ? DisplayUnit{"\xC2\xB5m", 1e-3} : DisplayUnit{"nm", 1.0};
    if (unit == "V") return magnitude > 0.0 && magnitude < 1.0 ? DisplayUnit{"mV", 1e3} : DisplayUnit{"V", 1.0};
    return {unit, 1.0};
}

// The number as a label: as many decimals as the step needs, a real minus sign.
std::string tick_label(double value, double step) {
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    // Far from everyday sizes, a short exponent form rather than a row of digits.
    const bool extreme = decimals > 12 || std::fabs(value) >= 1e15;
    std::string text = extreme ? format_c("%.6g", value) : format_c("%.*f", decimals, value);
    if (!text.empty() && text.front() == '-') text.replace(0, 1, minus_sign);
    return text;
}

// How many multiples of step lie in [low, high], allowing for rounding.
double multiples_within(double low, double high, double step) {
    return std::floor(high / step + 1e-9) - std::ceil(low / step - 1e-9) + 1.0;
}

// ---------------------------------------------------------------- text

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

struct UnrefLayout {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};
using Layout = std::unique_ptr<PangoLayout, UnrefLayout>;

// One line of text and where it goes: the top left of its logical box.
struct Text {
    std::string text;
    double size = 0.0;
    double limit = 0.0;  // above 0: cut with an ellipsis to this width
    double x = 0.0, y = 0.0;
    double width = 0.0, height = 0.0;
    bool outlined = false;  // white with a dark outline
};

// Header text may be in any 8-bit character set and hold control bytes:
// Pango takes valid UTF-8 on one line, shown as text, never as markup.
std::string printable(const std::string& text) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out = valid;
    g_free(valid);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

Layout make_layout(cairo_t* cr, const FontOptions& fonts, const Text& text) {
    Layout layout(pango_cairo_create_layout(cr));
    pango_cairo_context_set_font_options(pango_layout_get_context(layout.get()), fonts.options);
    pango_layout_context_changed(layout.get());
    PangoFontDescription* font = pango_font_description_from_string(font_family);
    pango_font_description_set_absolute_size(font, text.size * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font);
    pango_font_description_free(font);
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    if (text.limit > 0.0) {
        pango_layout_set_width(layout.get(), static_cast<int>(std::min(text.limit, 1e6) * PANGO_SCALE));
        pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    }
    pango_layout_set_text(layout.get(), text.text.data(), static_cast<int>(text.text.size()));
    return layout;
}

void measure(cairo_t* cr, const FontOptions& fonts, Text& text) {
    const Layout layout = make_layout(cr, fonts, text);
    PangoRectangle logical{};
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    text.width = static_cast<double>(logical.width) / PANGO_SCALE;
    text.height = static_cast<double>(logical.height) / PANGO_SCALE;
}

void draw_text(cairo_t* cr, const FontOptions& fonts, const Text& text, double outline) {
    if (text.text.empty()) return;
    const Layout layout = make_layout(cr, fonts, text);
    cairo_move_to(cr, text.x, text.y);
    if (!text.outlined) {
        cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
        pango_cairo_show_layout(cr, layout.get());
        return;
    }
    pango_cairo_layout_path(cr, layout.get());
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_set_line_width(cr, 2.0 * outline);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke_preserve(cr);
    cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    cairo_fill(cr);
}

// ---------------------------------------------------------------- layout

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
};

struct Figure {
    std::int64_t width = 0, height = 0;
    double text_size = 0.0;
    double line = 1.0;     // width of frames and ticks
    double outline = 1.0;  // dark edge of the scale bar and its label
    std::optional<Text> file_title;
    std::vector<PanelFigure> panels;
    std::string problem;
};

std::int64_t display_height(const FigurePanel& panel) {
    if (!panel.pixel) return panel.height;
    const double rows = std::round(panel.height * (panel.pixel->height / panel.pixel->width));
    if (!std::isfinite(rows) || rows > static_cast<double>(largest_figure_side)) return largest_figure_side + 1;
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(rows));
}

// The measuring surface: text sizes do not depend on it (unhinted metrics).
struct Measurer {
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

Figure lay_out(const std::string& file_title, const std::vector<FigurePanel>& panels, const FigureOptions& options,
               const FontOptions& fonts) {
    Figure figure;
    if (panels.empty()) {
        figure.problem = "no image to draw";
        return figure;
    }
    std::int64_t base = 1;
    for (const FigurePanel& panel : panels) {
        if (panel.width == 0 || panel.height == 0 || !panel.rows) {
            figure.problem = "an image without pixels";
            return figure;
        }
        const std::int64_t rows = display_height(panel);
        if (rows > largest_figure_side || panel.width > largest_figure_side) {
            figure.problem = "the figure would be too large";
            return figure;
        }
        base = std::max({base, std::int64_t{panel.width}, rows});
    }
    Measurer measurer;
    if (cairo_status(measurer.cr) != CAIRO_STATUS_SUCCESS) {
        figure.problem = cairo_status_to_string(cairo_status(measurer.cr));
        return figure;
    }
    cairo_t* cr = measurer.cr;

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
    if (options.titles) {
        Text row{"Hg", u};
        measure(cr, fonts, row);
        title_height = row.height;
    }
    // Room above the images: the titles, the bar's unit over it and half a tick label.
    double top = y + (options.titles ? title_height + 0.25 * u : 0.0);
    if (options.bar) top = std::max(top, y + label_height * 1.55 + 0.1 * u);
    const std::int64_t image_top = static_cast<std::int64_t>(std::ceil(top));

    std::int64_t bottom = 0;
    double x = margin;
    for (const FigurePanel& panel : panels) {
        PanelFigure place;
        place.source_width = panel.width;
        place.source_height = panel.height;
        place.image = {static_cast<std::int64_t>(x), image_top, panel.width, display_height(panel)};
        const FigureBox& image = place.image;
        double right = static_cast<double>(image.x + image.width);

        const bool finite_ends = std::isfinite(panel.low) && std::isfinite(panel.high);
        if (options.bar && panel.color_at && finite_ends) {
            const double bar_width = std::round(0.9 * u);
            FigureBox bar{image.x + image.width + static_cast<std::int64_t>(std::round(0.5 * u)), image.y,
                          static_cast<std::int64_t>(bar_width), image.height};
            const double high = std::max(panel.low, panel.high), low = std::min(panel.low, panel.high);
            // The end rows show the end values themselves, so the bar shows
            // the colours of saturation as the picture does.
            place.bar_colours.resize(static_cast<std::size_t>(bar.height));
            for (std::int64_t row = 0; row < bar.height; ++row) {
                const double value = bar.height == 1 ? high : high - (high - low) * row / (bar.height - 1);
                place.bar_colours[static_cast<std::size_t>(row)] = panel.color_at(value);
            }
            // As many ticks as there is room for labels beside the bar.
            const auto room = static_cast<std::size_t>(std::max(0.0, bar.height / (1.3 * label_height))) + 1;
            const Ticks ticks = choose_ticks(panel.low, panel.high, panel.unit, std::clamp<std::size_t>(room, 2, 8));
            const double tick_length = std::round(0.3 * u);
            const double label_x = static_cast<double>(bar.x + bar.width) + tick_length + 0.2 * u;
            for (std::size_t k = 0; k < ticks.values.size(); ++k) {
                const double share = high > low ? (high - ticks.values[k]) / (high - low) : 0.5;
                const double row = static_cast<double>(bar.y) + std::round(share * (bar.height - 1)) + 0.5;
                place.tick_rows.push_back(row);
                Text label{ticks.labels[k], small};
                measure(cr, fonts, label);
                label.x = label_x;
                label.y = row - label.height / 2.0;
                right = std::max(right, label.x + label.width);
                place.tick_labels.push_back(std::move(label));
            }
            place.unit = Text{printable(ticks.unit), small};
            measure(cr, fonts, place.unit);
            place.unit.x = static_cast<double>(bar.x);
            place.unit.y = static_cast<double>(image.y) - 0.55 * label_height - 0.1 * u - place.unit.height;
            right = std::max({right, place.unit.x + place.unit.width, static_cast<double>(bar.x + bar.width) +
                                                                          tick_length});
            bottom = std::max(bottom, static_cast<std::int64_t>(std::ceil(image.y + image.height + 0.55 * label_height)));
            place.bar = bar;
        }

        if (options.scale_bar && panel.pixel) {
            const std::optional<ScaleBar> scale = choose_scale_bar(panel.width * panel.pixel->width);
            const std::int64_t length =
                scale ? static_cast<std::int64_t>(std::llround(scale->length / panel.pixel->width)) : 0;
            if (length >= 1) {
                const auto thickness = static_cast<std::int64_t>(std::max(2.0, std::round(0.3 * u)));
                const auto pad = static_cast<std::int64_t>(std::round(0.5 * u + figure.outline));
                place.scale_bar = FigureBox{image.x + pad, image.y + image.height - pad - thickness, length, thickness};
                place.scale_label = Text{scale->label, small};
                place.scale_label.outlined = true;
                measure(cr, fonts, place.scale_label);
                const double centre = static_cast<double>(place.scale_bar->x) + static_cast<double>(length) / 2.0;
                place.scale_label.x = std::max(static_cast<double>(image.x) + figure.outline,
                                               centre - place.scale_label.width / 2.0);
                place.scale_label.y = static_cast<double>(place.scale_bar->y) - figure.outline - 0.1 * u -
                                      place.scale_label.height;
            }
        }

        if (options.titles) {
            Text title{printable(panel.title), u};
            title.limit = right - static_cast<double>(image.x);
            measure(cr, fonts, title);
            const double centre = static_cast<double>(image.x) + static_cast<double>(image.width) / 2.0;
            title.x = std::max(static_cast<double>(image.x), std::min(centre - title.width / 2.0, right - title.width));
            title.y = static_cast<double>(image.y) - 0.25 * u - title.height;
            place.title = std::move(title);
        }

        bottom = std::max(bottom, image.y + image.height);
        figure.panels.push_back(std::move(place));
        x = std::ceil(right + 1.5 * u);
    }
    figure.width = static_cast<std::int64_t>(std::ceil(x - 1.5 * u + margin));
    figure.height = bottom + static_cast<std::int64_t>(margin);
    if (figure.file_title) figure.file_title->limit = static_cast<double>(figure.width) - 2.0 * margin;
    if (figure.file_title) measure(cr, fonts, *figure.file_title);
    if (figure.width > largest_figure_side || figure.height > largest_figure_side ||
        figure.width * figure.height > largest_figure_pixels)
        figure.problem = "the figure would be too large";
    return figure;
}

// ---------------------------------------------------------------- drawing

void set_colour(cairo_t* cr, const ColorEntry& colour) {
    cairo_set_source_rgb(cr, colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0);
}

// Everything but the images themselves; images is null when the caller has
// already put their pixels in place (the raster figures).
void draw_figure(cairo_t* cr, const Figure& figure, const FontOptions& fonts,
                 const std::vector<cairo_surface_t*>* images) {
    for (std::size_t k = 0; k < figure.panels.size(); ++k) {
        const PanelFigure& panel = figure.panels[k];
        const FigureBox& image = panel.image;
        if (images != nullptr) {
            // Every pixel at full resolution, stretched to the physical
            // aspect without smoothing.
            cairo_save(cr);
            cairo_translate(cr, static_cast<double>(image.x), static_cast<double>(image.y));
            cairo_scale(cr, 1.0, static_cast<double>(image.height) / static_cast<double>(panel.source_height));
            cairo_set_source_surface(cr, (*images)[k], 0.0, 0.0);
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
            cairo_rectangle(cr, static_cast<double>(bar.x) - half, static_cast<double>(bar.y) - half,
                            static_cast<double>(bar.width) + figure.line, static_cast<double>(bar.height) + figure.line);
            cairo_stroke(cr);
            const double tick_end = panel.tick_labels.empty() ? 0.0 : panel.tick_labels.front().x - 0.2 * figure.text_size;
            for (double row : panel.tick_rows) {
                cairo_move_to(cr, static_cast<double>(bar.x + bar.width) + figure.line, row);
                cairo_line_to(cr, tick_end, row);
            }
            cairo_stroke(cr);
            for (const Text& label : panel.tick_labels) draw_text(cr, fonts, label, figure.outline);
            draw_text(cr, fonts, panel.unit, figure.outline);
        }
        if (panel.title) draw_text(cr, fonts, *panel.title, figure.outline);
        if (panel.scale_bar) {
            const FigureBox& scale = *panel.scale_bar;
            cairo_save(cr);
            cairo_rectangle(cr, static_cast<double>(image.x), static_cast<double>(image.y),
                            static_cast<double>(image.width), static_cast<double>(image.height));
            cairo_clip(cr);
            const double edge = figure.outline;
            cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
            cairo_rectangle(cr, static_cast<double>(scale.x) - edge, static_cast<double>(scale.y) - edge,
                            static_cast<double>(scale.width) + 2.0 * edge, static_cast<double>(scale.height) + 2.0 * edge);
            cairo_fill(cr);
            cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
            cairo_rectangle(cr, static_cast<double>(scale.x), static_cast<double>(scale.y),
                            static_cast<double>(scale.width), static_cast<double>(scale.height));
            cairo_fill(cr);
            draw_text(cr, fonts, panel.scale_label, figure.outline);
            cairo_restore(cr);
        }
    }
    if (figure.file_title) draw_text(cr, fonts, *figure.file_title, figure.outline);
}

// ---------------------------------------------------------------- raster figures

// The figure made band by band from the top, so that neither a large figure
// nor its images are ever whole in memory. Each band is drawn in tiles that
// fit a cairo surface.
class RasterFigure {
public:
    RasterFigure(const Figure& figure, const std::vector<FigurePanel>& panels, const FontOptions& fonts)
        : figure_(figure), panels_(panels), fonts_(fonts) {
        // About 4 MiB a band, in tiles as wide as cairo's surfaces go.
        band_rows_ = std::clamp<std::int64_t>((std::int64_t{4} << 20) / (figure.width * 3), 1, 512);
        band_rows_ = std::min(band_rows_, figure.height);
        const std::int64_t tile_width = std::min(figure.width, largest_surface_side);
        tile_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(tile_width), static_cast<int>(band_rows_));
        try {
            band_.resize(static_cast<std::size_t>(figure.width * band_rows_ * 3));
            for (const PanelFigure& panel : figure.panels)
                rows_.emplace_back(static_cast<std::size_t>(panel.source_width) * 3);
        } catch (const std::bad_alloc&) {
            problem_ = "Not enough memory for the figure";
        }
        source_row_.assign(figure.panels.size(), -1);
    }
    ~RasterFigure() { cairo_surface_destroy(tile_); }
    RasterFigure(const RasterFigure&) = delete;
    RasterFigure& operator=(const RasterFigure&) = delete;

    std::string problem() const {
        if (cairo_surface_status(tile_) != CAIRO_STATUS_SUCCESS) return cairo_status_to_string(cairo_surface_status(tile_));
        return problem_;
    }

    // Figure row y as width * 3 RGB bytes. Made band by band: rows asked for
    // in order make each band once.
    const std::uint8_t* row(std::int64_t y) {
        if (y < band_top_ || y >= band_top_ + band_made_) make_band(y - y % band_rows_);
        return band_.data() + static_cast<std::size_t>((y - band_top_) * figure_.width * 3);
    }

private:
    // The band's white and its image pixels first, then what cairo draws
    // over them, tile by tile.
    void make_band(std::int64_t top) {
        band_top_ = top;
        band_made_ = std::min(band_rows_, figure_.height - top);
        std::fill(band_.begin(), band_.end(), std::uint8_t{0xFF});
        for (std::size_t k = 0; k < figure_.panels.size(); ++k) {
            const FigureBox& image = figure_.panels[k].image;
            for (std::int64_t y = std::max(top, image.y); y < std::min(top + band_made_, image.y + image.height); ++y)
                std::memcpy(band_.data() + static_cast<std::size_t>(((y - top) * figure_.width + image.x) * 3),
                            source_row(k, y - image.y), static_cast<std::size_t>(image.width * 3));
        }
        const std::int64_t tile_width = cairo_image_surface_get_width(tile_);
        for (std::int64_t left = 0; left < figure_.width; left += tile_width)
            draw_tile(left, std::min(tile_width, figure_.width - left));
    }

    void draw_tile(std::int64_t left, std::int64_t columns) {
        cairo_surface_flush(tile_);
        auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(tile_));
        const std::int64_t stride = cairo_image_surface_get_stride(tile_) / 4;
        if (data == nullptr) {
            problem_ = "no drawing surface";
            return;
        }
        for (std::int64_t y = 0; y < band_made_; ++y) {
            const std::uint8_t* in = band_.data() + static_cast<std::size_t>((y * figure_.width + left) * 3);
            std::uint32_t* out = data + y * stride;
            for (std::int64_t x = 0; x < columns; ++x, in += 3)
                out[x] = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        }
        cairo_surface_mark_dirty(tile_);
        cairo_t* cr = cairo_create(tile_);
        cairo_rectangle(cr, 0.0, 0.0, static_cast<double>(columns), static_cast<double>(band_made_));
        cairo_clip(cr);
        cairo_translate(cr, -static_cast<double>(left), -static_cast<double>(band_top_));
        draw_figure(cr, figure_, fonts_, nullptr);
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) problem_ = cairo_status_to_string(cairo_status(cr));
        cairo_destroy(cr);
        cairo_surface_flush(tile_);
        for (std::int64_t y = 0; y < band_made_; ++y) {
            const std::uint32_t* in = data + y * stride;
            std::uint8_t* out = band_.data() + static_cast<std::size_t>((y * figure_.width + left) * 3);
            for (std::int64_t x = 0; x < columns; ++x, out += 3) {
                out[0] = static_cast<std::uint8_t>(in[x] >> 16);
                out[1] = static_cast<std::uint8_t>(in[x] >> 8);
                out[2] = static_cast<std::uint8_t>(in[x]);
            }
        }
    }

    // The picture row shown in display row y of panel k: the one nearest to
    // the row's centre (rows are repeated or left out, never mixed).
    const std::uint8_t* source_row(std::size_t k, std::int64_t y) {
        const PanelFigure& panel = figure_.panels[k];
        const std::int64_t row = (2 * y + 1) * panel.source_height / (2 * panel.image.height);
        if (row != source_row_[k]) {
            panels_[k].rows(static_cast<std::uint32_t>(row), rows_[k].data());
            source_row_[k] = row;
        }
        return rows_[k].data();
    }

    const Figure& figure_;
    const std::vector<FigurePanel>& panels_;
    const FontOptions& fonts_;
    std::int64_t band_rows_ = 1, band_top_ = 0, band_made_ = 0;
    cairo_surface_t* tile_ = nullptr;
    std::vector<std::uint8_t> band_;
    std::vector<std::vector<std::uint8_t>> rows_;
    std::vector<std::int64_t> source_row_;
    std::string problem_;
};

TiffWrite failure(std::string reason) { return TiffWrite{false, std::move(reason)}; }

// Writes everything to the descriptor (or, with kept, into kept), or keeps
// the system's reason.
struct Sink {
    int fd = -1;
    std::string problem;
    std::string* kept = nullptr;
    bool write(const void* data, std::size_t length) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        if (kept != nullptr) {
            kept->append(reinterpret_cast<const char*>(bytes), length);
            return true;
        }
        while (length > 0) {
            const ssize_t written = ::write(fd, bytes, length);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                if (problem.empty()) problem = written < 0 ? std::strerror(errno) : "nothing written";
                return false;
            }
            bytes += written;
            length -= static_cast<std::size_t>(written);
        }
        return true;
    }
};

int write_png_bytes(spng_ctx*, void* user, void* data, std::size_t length) {
    return static_cast<Sink*>(user)->write(data, length) ? 0 : SPNG_IO_ERROR;
}

TiffWrite write_png(const std::string& output, const Figure& figure, RasterFigure& raster) {
    OutputFile file;
    std::string reason;
    if (!file.open(output, reason)) return failure(reason);
    Sink sink{file.descriptor(), {}};
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> png(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    if (!png) return failure("cannot start a PNG file");
    spng_ihdr header{};
    header.width = static_cast<std::uint32_t>(figure.width);
    header.height = static_cast<std::uint32_t>(figure.height);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    // 300 dots per inch, in dots per metre as PNG keeps them.
    const auto per_metre = static_cast<std::uint32_t>(std::lround(dots_per_inch / metres_per_inch));
    spng_phys density{per_metre, per_metre, 1};
    int error = spng_set_png_stream(png.get(), write_png_bytes, &sink);
    if (error == 0) error = spng_set_ihdr(png.get(), &header);
    if (error == 0) error = spng_set_phys(png.get(), &density);
    // The fastest deflate, and one filter instead of trying all five on every
    // row: half the time of the defaults for a file a few percent larger, as
    // a figure is made for every file of a batch (bench/figure_bench).
    if (error == 0) error = spng_set_option(png.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
    if (error == 0) error = spng_set_option(png.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
    if (error == 0)
        error = spng_encode_image(png.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    const std::size_t row_bytes = static_cast<std::size_t>(figure.width) * 3;
    for (std::int64_t y = 0; y < figure.height && error == 0; ++y) {
        const std::uint8_t* row = raster.row(y);
        if (!raster.problem().empty()) return failure(raster.problem());
        error = spng_encode_row(png.get(), row, row_bytes);
        if (error == SPNG_EOI) error = 0;
    }
    if (error != 0) return failure(sink.problem.empty() ? spng_strerror(error) : sink.problem);
    png.reset();
    if (!file.commit(reason)) return failure(reason);
    return TiffWrite{true, {}};
}

TiffWrite write_tiff(const std::string& output, const Figure& figure, RasterFigure& raster) {
    // The writer may ask for rows from several threads: one band at a time.
    std::mutex band;
    const std::size_t row_bytes = static_cast<std::size_t>(figure.width) * 3;
    const RowSource rows = [&](std::uint32_t y, std::uint8_t* out) {
        const std::lock_guard<std::mutex> lock(band);
        std::memcpy(out, raster.row(y), row_bytes);
    };
    const OutputTags tags;  // Software only
    TiffWrite written = tiff_write_rows(output, PixelLayout{}, static_cast<std::uint32_t>(figure.width),
                                        static_cast<std::uint32_t>(figure.height), 1, 1, rows, &tags);
    if (written && !raster.problem().empty()) {
        // Drawing failed after the file was begun: what was written is not the figure.
        unlink(output.c_str());
        return failure(raster.problem());
    }
    return written;
}

// Every image of an SVG shown without smoothing, as a viewer stretches it
// to its physical aspect or zooms in: SVG 1.1's own attribute for it.
std::string without_smoothing(const std::string& svg) {
    constexpr std::string_view tag = "<image ";
    constexpr std::string_view marked = "<image image-rendering=\"optimizeSpeed\" ";
    std::string out;
    out.reserve(svg.size() + 64);
    std::size_t from = 0;
    for (std::size_t at = svg.find(tag); at != std::string::npos; at = svg.find(tag, from)) {
        out.append(svg, from, at - from);
        out += marked;
        from = at + tag.size();
    }
    out.append(svg, from, std::string::npos);
    return out;
}

cairo_status_t write_stream_bytes(void* closure, const unsigned char* data, unsigned int length) {
    return static_cast<Sink*>(closure)->write(data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

TiffWrite write_vector(const std::string& output, const std::string& file_title, const Figure& figure,
                       const std::vector<FigurePanel>& panels, FigureFormat format, const FontOptions& fonts) {
    for (const PanelFigure& panel : figure.panels)
        if (panel.source_width > largest_surface_side || panel.source_height > largest_surface_side)
            return failure("an image too large for a PDF or SVG figure (more than 32767 pixels a side)");
    // Each image whole, once, as the document embeds it.
    std::vector<cairo_surface_t*> images;
    struct Destroy {
        std::vector<cairo_surface_t*>& surfaces;
        ~Destroy() {
            for (cairo_surface_t* surface : surfaces) cairo_surface_destroy(surface);
        }
    } destroy{images};
    for (std::size_t k = 0; k < panels.size(); ++k) {
        const PanelFigure& panel = figure.panels[k];
        cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(panel.source_width),
                                                            static_cast<int>(panel.source_height));
        images.push_back(image);
        if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS)
            return failure(cairo_status_to_string(cairo_surface_status(image)));
        auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(image));
        const std::int64_t stride = cairo_image_surface_get_stride(image) / 4;
        std::vector<std::uint8_t> row(static_cast<std::size_t>(panel.source_width) * 3);
        for (std::int64_t y = 0; y < panel.source_height; ++y) {
            panels[k].rows(static_cast<std::uint32_t>(y), row.data());
            std::uint32_t* out = data + y * stride;
            for (std::int64_t x = 0; x < panel.source_width; ++x)
                out[x] = (std::uint32_t{row[x * 3]} << 16) | (std::uint32_t{row[x * 3 + 1]} << 8) | row[x * 3 + 2];
        }
        cairo_surface_mark_dirty(image);
    }

    OutputFile file;
    std::string reason;
    if (!file.open(output, reason)) return failure(reason);
    Sink sink{file.descriptor(), {}};
    // cairo writes no filter into an SVG: the document is kept to mark its images.
    std::string svg;
    if (format == FigureFormat::svg) sink.kept = &svg;
    const double width = static_cast<double>(figure.width) * points_per_pixel;
    const double height = static_cast<double>(figure.height) * points_per_pixel;
    cairo_surface_t* surface = format == FigureFormat::pdf
                                   ? cairo_pdf_surface_create_for_stream(write_stream_bytes, &sink, width, height)
                                   : cairo_svg_surface_create_for_stream(write_stream_bytes, &sink, width, height);
    if (format == FigureFormat::pdf) {
        cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, software_name().c_str());
        cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, printable(file_title).c_str());
    }
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, points_per_pixel, points_per_pixel);
    cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    cairo_paint(cr);
    draw_figure(cr, figure, fonts, &images);
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        return failure(sink.problem.empty() ? cairo_status_to_string(status) : sink.problem);
    if (format == FigureFormat::svg) {
        sink.kept = nullptr;
        const std::string marked = without_smoothing(svg);
        if (!sink.write(marked.data(), marked.size())) return failure(sink.problem);
    }
    if (!file.commit(reason)) return failure(reason);
    return TiffWrite{true, {}};
}

}  // namespace

std::optional<FigureOptions> read_figure_options(std::string_view text) {
    FigureOptions options;
    if (text.empty()) return options;
    // Every part counts, an empty one too: "pdf," is refused, not read as "pdf".
    for (bool more = true; more;) {
        const std::size_t comma = text.find(',');
        more = comma != std::string_view::npos;
        const std::string_view part = text.substr(0, comma);
        if (more) text.remove_prefix(comma + 1);
        if (equals_ignoring_case(part, "png"))
            options.format = FigureFormat::png;
        else if (equals_ignoring_case(part, "pdf"))
            options.format = FigureFormat::pdf;
        else if (equals_ignoring_case(part, "svg"))
            options.format = FigureFormat::svg;
        else if (equals_ignoring_case(part, "tif") || equals_ignoring_case(part, "tiff"))
            options.format = FigureFormat::tif;
        else if (equals_ignoring_case(part, "nobar"))
            options.bar = false;
        else if (equals_ignoring_case(part, "noscale"))
            options.scale_bar = false;
        else if (equals_ignoring_case(part, "notitle"))
            options.titles = false;
        else
            return std::nullopt;
    }
    return options;
}

Ticks choose_ticks(double low, double high, const std::string& unit, std::size_t max_count) {
    if (low > high) std::swap(low, high);
    Ticks ticks;
    const DisplayUnit shown = display_unit(std::max(std::fabs(low), std::fabs(high)), unit);
    ticks.unit = shown.name;
    ticks.scale = shown.scale;
    const double from = low * shown.scale, to = high * shown.scale;
    if (!std::isfinite(from) || !std::isfinite(to)) return ticks;
    const double span = to - from;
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
    for (double power = decade; step == 0.0; power *= 10.0)
        for (double mantissa : {1.0, 2.0, 5.0}) {
            const double candidate = mantissa * power;
            if (multiples_within(from, to, candidate) <= static_cast<double>(max_count)) {
                step = candidate;
                break;
            }
            before = candidate;
        }
    if (max_count == 8 && before > 0.0 && multiples_within(from, to, step) < 4.0) step = before;
    const double first = std::ceil(from / step - 1e-9);
    const auto count = static_cast<std::size_t>(multiples_within(from, to, step));
    for (std::size_t k = 0; k < count; ++k) {
        double value = (first + static_cast<double>(k)) * step;
        if (std::fabs(value) < step * 1e-6) value = 0.0;  // never "-0"
        ticks.values.push_back(value / shown.scale);
        ticks.labels.push_back(tick_label(value, step));
    }
    return ticks;
}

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
    if (length > limit * (1.0 + 1e-12)) length = power / 2.0;  // rounding put power just over the limit
    struct Unit {
        double nanometres;
        const char* name;
    };
    constexpr Unit units[] = {{1e6, "mm"}, {1e3, "\xC2\xB5m"}, {1.0, "nm"}, {1e-3, "pm"}};
    const Unit* unit = &units[3];
    for (const Unit& candidate : units)
        if (length >= candidate.nanometres * (1.0 - 1e-9)) {
            unit = &candidate;
            break;
        }
    return ScaleBar{length, format_c("%g %s", length / unit->nanometres, unit->name)};
}

FigurePlace place_figure(const std::string& file_title, const std::vector<FigurePanel>& panels,
                         const FigureOptions& options) {
    const FontOptions fonts;
    const Figure figure = lay_out(file_title, panels, options, fonts);
    FigurePlace place;
    place.width = figure.width;
    place.height = figure.height;
    place.text_size = figure.text_size;
    place.problem = figure.problem;
    for (const PanelFigure& panel : figure.panels) place.panels.push_back({panel.image, panel.bar, panel.scale_bar});
    return place;
}

std::optional<RgbImage> draw_figure_image(const std::string& file_title, const std::vector<FigurePanel>& panels,
                                          const FigureOptions& options, std::string& problem) {
    const FontOptions fonts;
    const Figure figure = lay_out(file_title, panels, options, fonts);
    problem = figure.problem;
    if (!problem.empty()) return std::nullopt;
    RasterFigure raster(figure, panels, fonts);
    problem = raster.problem();
    if (!problem.empty()) return std::nullopt;
    RgbImage image;
    try {
        image.rgb.resize(static_cast<std::size_t>(figure.width * figure.height * 3));
    } catch (const std::bad_alloc&) {
        problem = "Not enough memory for the figure";
        return std::nullopt;
    }
    image.width = static_cast<std::uint32_t>(figure.width);
    image.height = static_cast<std::uint32_t>(figure.height);
    const std::size_t row_bytes = static_cast<std::size_t>(figure.width) * 3;
    for (std::int64_t y = 0; y < figure.height; ++y) {
        const std::uint8_t* row = raster.row(y);
        problem = raster.problem();
        if (!problem.empty()) return std::nullopt;
        std::memcpy(image.rgb.data() + static_cast<std::size_t>(y) * row_bytes, row, row_bytes);
    }
    return image;
}

TiffWrite write_figure(const std::string& output, const std::string& file_title,
                       const std::vector<FigurePanel>& panels, const FigureOptions& options) {
    const FontOptions fonts;
    const Figure figure = lay_out(file_title, panels, options, fonts);
    if (!figure.problem.empty()) return failure(figure.problem);
    if (options.format == FigureFormat::pdf || options.format == FigureFormat::svg)
        return write_vector(output, file_title, figure, panels, options.format, fonts);
    RasterFigure raster(figure, panels, fonts);
    if (!raster.problem().empty()) return failure(raster.problem());
    return options.format == FigureFormat::tif ? write_tiff(output, figure, raster) : write_png(output, figure, raster);
}

}  // namespace dozaru
