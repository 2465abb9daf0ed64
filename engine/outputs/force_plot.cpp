#include "outputs/force_plot.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

#include "outputs/document_sink.h"
#include "outputs/figure_drawing.h"
#include "outputs/figure_layout.h"
#include "outputs/output_file.h"
#include "outputs/png_writer.h"
#include "outputs/tiff_writer.h"
#include "scan/calibration.h"

namespace dozaru {
namespace {

// Where the plot's pieces go, in pixels.
constexpr double text_size = 40.0;
constexpr double left = 250.0, right = 70.0, top = 150.0, bottom = 190.0;
constexpr double line = 3.0;
constexpr double tick = 18.0;

void set_colour(cairo_t* cr, const ColorEntry& colour) {
    cairo_set_source_rgb(cr, colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0);
}

// One line of text whose anchor is at (x, y): x_align 0 left, 0.5 centre,
// 1 right; y_align likewise from the top.
void show_text(cairo_t* cr, const std::string& text, double size, double x, double y, double x_align, double y_align,
               const figure::FontOptions& fonts, double angle = 0.0) {
    std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(pango_cairo_create_layout(cr), g_object_unref);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout.get()), fonts.options);
    pango_layout_context_changed(layout.get());
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font);
    pango_font_description_free(font);
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    const std::string shown = figure::printable(text);
    pango_layout_set_text(layout.get(), shown.data(), static_cast<int>(shown.size()));
    PangoRectangle logical{};
    pango_layout_get_extents(layout.get(), nullptr, &logical);
    const double width = static_cast<double>(logical.width) / PANGO_SCALE;
    const double height = static_cast<double>(logical.height) / PANGO_SCALE;
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, angle);
    cairo_move_to(cr, -width * x_align, -height * y_align);
    cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
}

struct Range {
    double low = 0.0, high = 1.0;
};

Range range_of(const std::vector<double>& a, const std::vector<double>& b) {
    double low = INFINITY, high = -INFINITY;
    for (const std::vector<double>* values : {&a, &b})
        for (const double value : *values)
            if (std::isfinite(value)) {
                low = std::min(low, value);
                high = std::max(high, value);
            }
    if (!std::isfinite(low)) return {};
    // A little room so that no line runs along the frame.
    const double room = high > low ? (high - low) * 0.04 : std::max(1.0, std::fabs(low) * 0.1);
    return {low - room, high + room};
}

std::string axis_title(const std::string& name, const std::string& unit) {
    return unit.empty() ? name : name + " (" + unit + ")";
}

void draw_plot(cairo_t* cr, const ForcePlot& plot, const figure::FontOptions& fonts) {
    const double width = force_plot_width, height = force_plot_height;
    cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    cairo_paint(cr);
    const double x0 = left, x1 = width - right, y0 = top, y1 = height - bottom;
    const Range xs = range_of(plot.extend_x, plot.retract_x), ys = range_of(plot.extend_y, plot.retract_y);
    const auto px = [&](double x) { return x0 + (x - xs.low) / (xs.high - xs.low) * (x1 - x0); };
    const auto py = [&](double y) { return y1 - (y - ys.low) / (ys.high - ys.low) * (y1 - y0); };

    show_text(cr, plot.title, text_size * 1.15, width / 2.0, top / 2.0, 0.5, 0.5, fonts);
    // The curves, clipped to the frame.
    cairo_save(cr);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_clip(cr);
    cairo_set_line_width(cr, line);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    const auto curve = [&](const std::vector<double>& x, const std::vector<double>& y, const ColorEntry& colour) {
        bool drawing = false;
        for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
            if (!std::isfinite(x[i]) || !std::isfinite(y[i])) {
                drawing = false;
                continue;
            }
            if (drawing)
                cairo_line_to(cr, px(x[i]), py(y[i]));
            else
                cairo_move_to(cr, px(x[i]), py(y[i]));
            drawing = true;
        }
        set_colour(cr, colour);
        cairo_stroke(cr);
    };
    curve(plot.extend_x, plot.extend_y, plot.extend_colour);
    curve(plot.retract_x, plot.retract_y, plot.retract_colour);
    cairo_restore(cr);

    // Frame and ticks, as the figures' colour bars have them.
    cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
    cairo_set_line_width(cr, line);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_stroke(cr);
    const Ticks x_ticks = choose_ticks(xs.low, xs.high, plot.x_unit, 8);
    const Ticks y_ticks = choose_ticks(ys.low, ys.high, plot.y_unit, 8);
    for (std::size_t k = 0; k < x_ticks.values.size(); ++k) {
        const double x = px(x_ticks.values[k]);
        cairo_move_to(cr, x, y1);
        cairo_line_to(cr, x, y1 + tick);
        cairo_stroke(cr);
        show_text(cr, x_ticks.labels[k], text_size, x, y1 + tick + 6.0, 0.5, 0.0, fonts);
    }
    for (std::size_t k = 0; k < y_ticks.values.size(); ++k) {
        const double y = py(y_ticks.values[k]);
        cairo_move_to(cr, x0 - tick, y);
        cairo_line_to(cr, x0, y);
        cairo_stroke(cr);
        show_text(cr, y_ticks.labels[k], text_size, x0 - tick - 8.0, y, 1.0, 0.5, fonts);
    }
    const std::string x_unit = plot.x_unit.empty() ? "" : x_ticks.unit;
    const std::string y_unit = plot.y_unit.empty() ? "" : y_ticks.unit;
    show_text(cr, axis_title(plot.x_name, x_unit), text_size, (x0 + x1) / 2.0, height - bottom / 2.0 + 20.0, 0.5, 0.5,
              fonts);
    show_text(cr, axis_title(plot.y_name, y_unit), text_size, left / 2.0 - 50.0, (y0 + y1) / 2.0, 0.5, 0.5, fonts,
              -std::numbers::pi / 2.0);

    // The key, at the top left inside the frame.
    const std::pair<const char*, ColorEntry> keys[] = {{"Extend", plot.extend_colour}, {"Retract", plot.retract_colour}};
    for (std::size_t k = 0; k < 2; ++k) {
        const double y = y0 + 40.0 + static_cast<double>(k) * text_size * 1.4;
        set_colour(cr, keys[k].second);
        cairo_set_line_width(cr, line * 2.0);
        cairo_move_to(cr, x0 + 30.0, y);
        cairo_line_to(cr, x0 + 110.0, y);
        cairo_stroke(cr);
        show_text(cr, keys[k].first, text_size, x0 + 125.0, y, 0.0, 0.5, fonts);
    }
}

// The plot on an image surface of 4 bytes a pixel; null when cairo fails.
cairo_surface_t* raster_plot(const ForcePlot& plot, WriteResult& problem) {
    const figure::FontOptions fonts;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, force_plot_width, force_plot_height);
    cairo_t* cr = cairo_create(surface);
    draw_plot(cr, plot, fonts);
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        problem = figure::cairo_failure(status);
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

RowSource surface_rows(cairo_surface_t* surface) {
    return [surface](std::uint32_t y, std::uint8_t* out) {
        const auto* data = reinterpret_cast<const std::uint32_t*>(
            cairo_image_surface_get_data(surface) + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface));
        for (int x = 0; x < force_plot_width; ++x, out += 3) {
            out[0] = static_cast<std::uint8_t>(data[x] >> 16);
            out[1] = static_cast<std::uint8_t>(data[x] >> 8);
            out[2] = static_cast<std::uint8_t>(data[x]);
        }
        return true;
    };
}

}  // namespace

WriteResult write_force_plot(const std::string& output, const ForcePlot& plot, FigureFormat format) {
    if (format == FigureFormat::pdf || format == FigureFormat::svg) {
        OutputFile file;
        if (WriteResult opened = file.open(output); !opened) return opened;
        DocumentSink sink(file.descriptor(), format == FigureFormat::svg);
        const double width = force_plot_width * figure::points_per_pixel;
        const double height = force_plot_height * figure::points_per_pixel;
        cairo_surface_t* surface = format == FigureFormat::pdf
                                       ? cairo_pdf_surface_create_for_stream(write_document_bytes, &sink, width, height)
                                       : cairo_svg_surface_create_for_stream(write_document_bytes, &sink, width, height);
        if (format == FigureFormat::pdf) {
            cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, software_name().c_str());
            cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, figure::printable(plot.title).c_str());
        }
        const figure::FontOptions fonts;
        cairo_t* cr = cairo_create(surface);
        cairo_scale(cr, figure::points_per_pixel, figure::points_per_pixel);
        draw_plot(cr, plot, fonts);
        cairo_status_t status = cairo_status(cr);
        cairo_destroy(cr);
        cairo_surface_finish(surface);
        if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
        cairo_surface_destroy(surface);
        if (!sink.result()) return sink.result();
        if (status != CAIRO_STATUS_SUCCESS) return figure::cairo_failure(status);
        if (!sink.finish()) return sink.result();
        return file.commit();
    }
    WriteResult problem;
    cairo_surface_t* surface = raster_plot(plot, problem);
    if (surface == nullptr) return problem;
    WriteResult write;
    if (format == FigureFormat::tif) {
        const OutputTags tags;  // Software only
        write = tiff_write_rows(output, PixelLayout{}, force_plot_width, force_plot_height, 1, 1, surface_rows(surface),
                                &tags);
    } else {
        PngFile png;
        png.width = force_plot_width;
        png.height = force_plot_height;
        png.dots_per_metre = static_cast<std::uint32_t>(std::lround(figure::dots_per_inch / figure::metres_per_inch));
        png.filter = PngFilter::up;
        write = write_png(output, png, surface_rows(surface));
    }
    cairo_surface_destroy(surface);
    return write;
}

std::optional<RgbImage> draw_force_plot_image(const ForcePlot& plot, std::string& problem) {
    WriteResult failure;
    cairo_surface_t* surface = raster_plot(plot, failure);
    if (surface == nullptr) {
        problem = write_result_text(failure);
        return std::nullopt;
    }
    RgbImage image;
    image.width = force_plot_width;
    image.height = force_plot_height;
    image.rgb.resize(std::size_t{force_plot_width} * force_plot_height * 3);
    const RowSource rows = surface_rows(surface);
    for (std::uint32_t y = 0; y < force_plot_height; ++y) rows(y, image.rgb.data() + std::size_t{y} * force_plot_width * 3);
    cairo_surface_destroy(surface);
    return image;
}

}  // namespace dozaru
