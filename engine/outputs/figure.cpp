// The figure's encoders: the raster figure made band by band for PNG and
// TIFF, and cairo's PDF and SVG documents; the layout they draw is
// figure_layout's.
#include "outputs/figure.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "base/numbers.h"
#include "outputs/document_sink.h"
#include "outputs/figure_drawing.h"
#include "outputs/output_file.h"
#include "outputs/png_writer.h"
#include "outputs/tiff_writer.h"

namespace dozaru {
namespace {

using namespace figure;

// ---------------------------------------------------------------- raster figures

// The figure made band by band from the top, so that neither a large figure
// nor its images are ever whole in memory. A band lives in cairo's own
// pixels, in tiles as wide as its surfaces go: the white and the images are
// put there, cairo draws over them, and each row is turned into RGB once, as
// it is handed out.
class RasterFigure {
public:
    RasterFigure(const Figure& figure, const std::vector<FigurePanel>& panels, const FontOptions& fonts)
        : figure_(figure), panels_(panels), fonts_(fonts) {
        // About 4 MiB of RGB a band, a third more in cairo's pixels.
        band_rows_ = std::clamp<std::int64_t>((std::int64_t{4} << 20) / (figure.width * 3), 1, 512);
        band_rows_ = std::min(band_rows_, figure.height);
        tile_width_ = std::min(figure.width, largest_surface_side);
        for (std::int64_t left = 0; left < figure.width; left += tile_width_) {
            cairo_surface_t* tile =
                cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(tile_width_), static_cast<int>(band_rows_));
            tiles_.push_back(tile);
            if (cairo_surface_status(tile) != CAIRO_STATUS_SUCCESS) return;
        }
        try {
            for (const PanelFigure& panel : figure.panels) {
                // One byte more than the row: its last pixel is read as four.
                rows_.emplace_back(static_cast<std::size_t>(panel.source_width) * 3 + 1);
                shown_.emplace_back(static_cast<std::size_t>(panel.image.width));
                // A page figure's image at its own size: each column shows
                // the picture's pixel nearest to its centre, never mixed.
                std::vector<std::uint32_t>& columns = columns_.emplace_back(static_cast<std::size_t>(panel.image.width));
                for (std::int64_t x = 0; x < panel.image.width; ++x)
                    columns[static_cast<std::size_t>(x)] = static_cast<std::uint32_t>(
                        (2 * x + 1) * panel.source_width / (2 * panel.image.width) * 3);
            }
        } catch (const std::bad_alloc&) {
            problem_ = write_failure(WriteKind::out_of_memory);
        }
        source_row_.assign(figure.panels.size(), -1);
        shown_row_.assign(figure.panels.size(), -1);
    }
    ~RasterFigure() {
        for (cairo_surface_t* tile : tiles_) cairo_surface_destroy(tile);
    }
    RasterFigure(const RasterFigure&) = delete;
    RasterFigure& operator=(const RasterFigure&) = delete;

    WriteResult problem() const {
        for (cairo_surface_t* tile : tiles_)
            if (cairo_surface_status(tile) != CAIRO_STATUS_SUCCESS) return cairo_failure(cairo_surface_status(tile));
        return problem_;
    }

    // Figure row y as width * 3 RGB bytes into out; false once drawing has
    // failed. Made band by band: rows asked for in order make each band once.
    bool row(std::int64_t y, std::uint8_t* out) {
        if (y < band_top_ || y >= band_top_ + band_made_) make_band(y - y % band_rows_);
        if (!problem()) return false;
        for (std::size_t t = 0; t < tiles_.size(); ++t) {
            const std::int64_t left = static_cast<std::int64_t>(t) * tile_width_;
            const std::int64_t columns = std::min(tile_width_, figure_.width - left);
            const std::uint32_t* in = tile_row(t, y - band_top_);
            std::uint8_t* to = out + left * 3;
            // Four bytes a pixel, each store's last one overwritten by the
            // next pixel; the last pixel by its three bytes alone.
            for (std::int64_t x = 0; x + 1 < columns; ++x, to += 3) store_rgb_and_one(to, in[x]);
            to[0] = static_cast<std::uint8_t>(in[columns - 1] >> 16);
            to[1] = static_cast<std::uint8_t>(in[columns - 1] >> 8);
            to[2] = static_cast<std::uint8_t>(in[columns - 1]);
        }
        return true;
    }

private:
    // cairo's pixel 0x00RRGGBB, stored as the bytes R, G, B and one more.
    static void store_rgb_and_one(std::uint8_t* out, std::uint32_t pixel) {
        const std::uint32_t bytes = host_is_little_endian ? __builtin_bswap32(pixel) >> 8 : pixel << 8;
        std::memcpy(out, &bytes, 4);
    }
    // The bytes R, G, B (and one more, read but unused) as cairo's pixel.
    static std::uint32_t load_rgb(const std::uint8_t* in) {
        std::uint32_t bytes = 0;
        std::memcpy(&bytes, in, 4);
        return host_is_little_endian ? __builtin_bswap32(bytes) >> 8 : bytes >> 8;
    }
    static constexpr bool host_is_little_endian = std::endian::native == std::endian::little;

    std::uint32_t* tile_row(std::size_t t, std::int64_t y) const {
        auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(tiles_[t]));
        return data + y * (cairo_image_surface_get_stride(tiles_[t]) / 4);
    }

    // The band's white and its image pixels first, then what cairo draws
    // over them, tile by tile.
    void make_band(std::int64_t top) {
        band_top_ = top;
        band_made_ = std::min(band_rows_, figure_.height - top);
        if (!problem()) return;
        for (std::size_t t = 0; t < tiles_.size(); ++t) {
            cairo_surface_flush(tiles_[t]);
            if (cairo_image_surface_get_data(tiles_[t]) == nullptr) {
                problem_ = write_failure(WriteKind::encoder_failed, "no drawing surface");
                return;
            }
            const std::int64_t columns = std::min(tile_width_, figure_.width - static_cast<std::int64_t>(t) * tile_width_);
            // White: one row filled, the others copied from it.
            std::fill_n(tile_row(t, 0), columns, white);
            for (std::int64_t y = 1; y < band_made_; ++y)
                std::memcpy(tile_row(t, y), tile_row(t, 0), static_cast<std::size_t>(columns) * 4);
        }
        for (std::size_t k = 0; k < figure_.panels.size(); ++k) {
            const FigureBox& image = figure_.panels[k].image;
            for (std::int64_t y = std::max(top, image.y); y < std::min(top + band_made_, image.y + image.height); ++y)
                place_image_row(k, y - image.y, y - top);
        }
        for (std::size_t t = 0; t < tiles_.size(); ++t) draw_tile(t);
    }

    // Display row y of panel k's image into band row at, across the tiles
    // it spans.
    void place_image_row(std::size_t k, std::int64_t y, std::int64_t at) {
        const FigureBox& image = figure_.panels[k].image;
        const std::uint32_t* shown = shown_row(k, y);
        for (std::int64_t x = image.x; x < image.x + image.width;) {
            const auto t = static_cast<std::size_t>(x / tile_width_);
            const std::int64_t left = static_cast<std::int64_t>(t) * tile_width_;
            const std::int64_t count = std::min(image.x + image.width, left + tile_width_) - x;
            std::copy_n(shown + (x - image.x), count, tile_row(t, at) + (x - left));
            x += count;
        }
    }

    // Display row y of panel k in cairo's pixels: remade only when it shows
    // another picture row than the display row before it.
    const std::uint32_t* shown_row(std::size_t k, std::int64_t y) {
        const std::uint8_t* in = source_row(k, y);
        if (source_row_[k] != shown_row_[k]) {
            std::uint32_t* out = shown_[k].data();
            const std::uint32_t* column = columns_[k].data();
            for (std::size_t x = 0; x < shown_[k].size(); ++x) out[x] = load_rgb(in + column[x]);
            shown_row_[k] = source_row_[k];
        }
        return shown_[k].data();
    }

    void draw_tile(std::size_t t) {
        const std::int64_t left = static_cast<std::int64_t>(t) * tile_width_;
        const std::int64_t columns = std::min(tile_width_, figure_.width - left);
        cairo_surface_mark_dirty(tiles_[t]);
        cairo_t* cr = cairo_create(tiles_[t]);
        cairo_rectangle(cr, 0.0, 0.0, static_cast<double>(columns), static_cast<double>(band_made_));
        cairo_clip(cr);
        cairo_translate(cr, -static_cast<double>(left), -static_cast<double>(band_top_));
        draw_figure(cr, figure_, fonts_, nullptr);
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) problem_ = cairo_failure(cairo_status(cr));
        cairo_destroy(cr);
        cairo_surface_flush(tiles_[t]);
    }

    // The picture row shown in display row y of panel k: the one nearest to
    // the row's centre (rows are repeated or left out, never mixed).
    const std::uint8_t* source_row(std::size_t k, std::int64_t y) {
        const PanelFigure& panel = figure_.panels[k];
        const std::int64_t row = (2 * y + 1) * panel.source_height / (2 * panel.image.height);
        if (row != source_row_[k]) {
            if (!panels_[k].rows(static_cast<std::uint32_t>(row), rows_[k].data()) && problem_)
                problem_ = write_failure(WriteKind::rows_failed);
            source_row_[k] = row;
        }
        return rows_[k].data();
    }

    static constexpr std::uint32_t white = 0x00FFFFFF;
    const Figure& figure_;
    const std::vector<FigurePanel>& panels_;
    const FontOptions& fonts_;
    std::int64_t band_rows_ = 1, band_top_ = 0, band_made_ = 0, tile_width_ = 1;
    std::vector<cairo_surface_t*> tiles_;  // side by side, band_rows_ high
    std::vector<std::vector<std::uint8_t>> rows_;     // per panel: its picture row last asked for
    std::vector<std::vector<std::uint32_t>> shown_;   // per panel: that row as its image columns show it
    std::vector<std::vector<std::uint32_t>> columns_;  // per panel: the picture's byte of each image column
    std::vector<std::int64_t> source_row_, shown_row_;
    WriteResult problem_;
};

// A raster figure's rows as a row source; false once drawing has failed.
RowSource raster_rows(RasterFigure& raster) {
    return [&raster](std::uint32_t y, std::uint8_t* out) { return raster.row(y, out); };
}

// A failed raster write says why the drawing failed when it did.
WriteResult raster_result(WriteResult written, const RasterFigure& raster) {
    if (!written && written.kind == WriteKind::rows_failed && !raster.problem()) return raster.problem();
    return written;
}

WriteResult write_png_figure(const std::string& output, const Figure& figure, RasterFigure& raster) {
    PngFile png;
    png.width = static_cast<std::uint32_t>(figure.width);
    png.height = static_cast<std::uint32_t>(figure.height);
    png.pixels = PngPixels::rgb8;
    // 300 dots per inch, in dots per metre as PNG keeps them.
    png.dots_per_metre = static_cast<std::uint32_t>(std::lround(figure.dpi / metres_per_inch));
    // A figure is made for every file of a batch (bench/figure_bench), so
    // its PNG is made fast rather than small: no row filter (the encoder
    // filters a byte at a time, a third of the time of a figure at 600 dpi)
    // and deflate's level 2, whose longer matches find the repeated pixels
    // of a scaled image. Against level 1 with the up filter: about 18%
    // fewer instructions to encode a figure at 300 dpi and 42% fewer at
    // 600 dpi. The pixels are the same; the files of the real scans grow
    // in grey (6% at 300 dpi, 29% at 600) and mostly shrink in colour.
    png.compression_level = 2;
    png.filter = PngFilter::none;
    return raster_result(write_png(output, png, raster_rows(raster)), raster);
}

WriteResult write_tiff_figure(const std::string& output, const Figure& figure, RasterFigure& raster) {
    // The writer may ask for rows from several threads: one band at a time.
    std::mutex band;
    const RowSource raster_row = raster_rows(raster);
    const RowSource rows = [&](std::uint32_t y, std::uint8_t* out) {
        const std::lock_guard<std::mutex> lock(band);
        return raster_row(y, out);
    };
    const OutputTags tags;  // Software only
    // Drawing that fails part way fails the rows: the temporary goes, and
    // an earlier figure of that name stays.
    return raster_result(tiff_write_rows(output, PixelLayout{}, static_cast<std::uint32_t>(figure.width),
                                         static_cast<std::uint32_t>(figure.height), 1, 1, rows, &tags),
                         raster);
}

// cairo, pango and GLib do not all survive an allocation that fails midway
// (a PDF surface's images freed after one crash; GLib ends the process when
// it cannot start a thread): a figure is drawn only when the memory it takes
// can be had beforehand, with room for the fonts and the libraries' threads.
constexpr std::size_t library_room = std::size_t{128} << 20;

bool memory_for(std::size_t bytes) {
    void* held = std::malloc(bytes);
    if (held == nullptr) return false;
    std::free(held);
    return true;
}

// What drawing a figure of these panels takes besides the libraries' room,
// in bytes a pixel of its images: a vector figure embeds each image as a
// surface of 4 bytes a pixel, which the document copies, keeps as a
// snapshot and compresses (16 measured safe under an address-space limit
// for PDF and SVG alike); a raster one draws the images scaled, with its
// text, on surfaces about the images' size.
std::size_t figure_bytes(const std::vector<FigurePanel>& panels, FigureFormat format) {
    const bool vector = format == FigureFormat::pdf || format == FigureFormat::svg;
    const std::size_t per_pixel = vector ? 16 : 6;
    std::size_t bytes = library_room;
    for (const FigurePanel& panel : panels) bytes += std::size_t{panel.width} * panel.height * per_pixel;
    return bytes;
}

WriteResult write_vector(const std::string& output, const std::string& file_title, const Figure& figure,
                         const std::vector<FigurePanel>& panels, FigureFormat format, const FontOptions& fonts) {
    for (const PanelFigure& panel : figure.panels)
        if (panel.source_width > largest_surface_side || panel.source_height > largest_surface_side)
            return write_failure(WriteKind::too_large,
                                 "an image too large for a PDF or SVG figure (more than 32767 pixels a side)");
    // Each image once, as the document embeds it. A PDF takes the pixels of
    // a surface; an SVG takes a PNG, so it gets the PNG alone (made a row at a
    // time) on a surface whose pixels are never read. That surface is of one
    // bit a pixel: cairo copies it whole when it is destroyed, as the
    // document still holds it then.
    std::vector<cairo_surface_t*> images;
    std::vector<std::string> pngs(panels.size());
    struct Destroy {
        std::vector<cairo_surface_t*>& surfaces;
        ~Destroy() {
            for (cairo_surface_t* surface : surfaces) cairo_surface_destroy(surface);
        }
    } destroy{images};
    for (std::size_t k = 0; k < panels.size(); ++k) {
        const PanelFigure& panel = figure.panels[k];
        const cairo_format_t pixels = format == FigureFormat::svg ? CAIRO_FORMAT_A1 : CAIRO_FORMAT_RGB24;
        cairo_surface_t* image = cairo_image_surface_create(pixels, static_cast<int>(panel.source_width),
                                                            static_cast<int>(panel.source_height));
        images.push_back(image);
        if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) return cairo_failure(cairo_surface_status(image));
        if (format == FigureFormat::svg) {
            PngFile png;
            png.width = static_cast<std::uint32_t>(panel.source_width);
            png.height = static_cast<std::uint32_t>(panel.source_height);
            // The figures' trade-off: the fastest deflate, one filter.
            png.compression_level = 1;
            png.filter = PngFilter::up;
            if (WriteResult encoded = encode_png(png, panels[k].rows, pngs[k]); !encoded) return encoded;
            const cairo_status_t attached =
                cairo_surface_set_mime_data(image, CAIRO_MIME_TYPE_PNG, reinterpret_cast<const unsigned char*>(pngs[k].data()),
                                            pngs[k].size(), nullptr, nullptr);
            if (attached != CAIRO_STATUS_SUCCESS) return cairo_failure(attached);
            continue;
        }
        auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(image));
        const std::int64_t stride = cairo_image_surface_get_stride(image) / 4;
        std::vector<std::uint8_t> row(static_cast<std::size_t>(panel.source_width) * 3);
        for (std::int64_t y = 0; y < panel.source_height; ++y) {
            if (!panels[k].rows(static_cast<std::uint32_t>(y), row.data()))
                return write_failure(WriteKind::rows_failed);
            std::uint32_t* out = data + y * stride;
            for (std::int64_t x = 0; x < panel.source_width; ++x)
                out[x] = (std::uint32_t{row[x * 3]} << 16) | (std::uint32_t{row[x * 3 + 1]} << 8) | row[x * 3 + 2];
        }
        cairo_surface_mark_dirty(image);
    }

    OutputFile file;
    if (WriteResult opened = file.open(output); !opened) return opened;
    DocumentSink sink(file.descriptor(), format == FigureFormat::svg);
    const double width = figure.page_width_points.value_or(static_cast<double>(figure.width) * figure.points_a_pixel);
    const double height = static_cast<double>(figure.height) * figure.points_a_pixel;
    cairo_surface_t* surface = format == FigureFormat::pdf
                                   ? cairo_pdf_surface_create_for_stream(write_document_bytes, &sink, width, height)
                                   : cairo_svg_surface_create_for_stream(write_document_bytes, &sink, width, height);
    if (format == FigureFormat::pdf) {
        cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, software_name().c_str());
        cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, printable(file_title).c_str());
    }
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, figure.points_a_pixel, figure.points_a_pixel);
    cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    cairo_paint(cr);
    // An SVG's labels are its own text elements, added below; cairo would
    // draw them as glyph outlines.
    draw_figure(cr, figure, fonts, &images, format != FigureFormat::svg);
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) return sink.result() ? cairo_failure(status) : sink.result();
    const std::string text =
        format == FigureFormat::svg ? svg_text_elements(figure, fonts, figure.points_a_pixel) : std::string();
    if (!sink.finish(text)) return sink.result();
    return file.commit();
}

}  // namespace

std::optional<RgbImage> draw_figure_image(const std::string& file_title, const std::vector<FigurePanel>& panels,
                                          const FigureOptions& options, std::string& problem) {
    if (!memory_for(figure_bytes(panels, FigureFormat::png))) {
        problem = write_result_text(write_failure(WriteKind::out_of_memory));
        return std::nullopt;
    }
    const FontOptions fonts;
    const Figure figure = lay_out(file_title, panels, options, fonts);
    problem = write_result_text(figure.problem);
    if (!figure.problem) return std::nullopt;
    RasterFigure raster(figure, panels, fonts);
    problem = write_result_text(raster.problem());
    if (!raster.problem()) return std::nullopt;
    RgbImage image;
    try {
        image.rgb.resize(static_cast<std::size_t>(figure.width * figure.height * 3));
    } catch (const std::bad_alloc&) {
        problem = write_result_text(write_failure(WriteKind::out_of_memory));
        return std::nullopt;
    }
    image.width = static_cast<std::uint32_t>(figure.width);
    image.height = static_cast<std::uint32_t>(figure.height);
    const std::size_t row_bytes = static_cast<std::size_t>(figure.width) * 3;
    for (std::int64_t y = 0; y < figure.height; ++y) {
        if (!raster.row(y, image.rgb.data() + static_cast<std::size_t>(y) * row_bytes)) {
            problem = write_result_text(raster.problem());
            return std::nullopt;
        }
    }
    return image;
}

WriteResult write_figure(const std::string& output, const std::string& file_title,
                         const std::vector<FigurePanel>& panels, const FigureOptions& options) {
    // Before the text is laid out: pango may start a thread for it.
    if (!memory_for(figure_bytes(panels, options.format))) return write_failure(WriteKind::out_of_memory);
    const FontOptions fonts;
    const Figure figure = lay_out(file_title, panels, options, fonts);
    if (!figure.problem) return figure.problem;
    if (options.format == FigureFormat::pdf || options.format == FigureFormat::svg)
        return write_vector(output, file_title, figure, panels, options.format, fonts);
    RasterFigure raster(figure, panels, fonts);
    if (!raster.problem()) return raster.problem();
    return options.format == FigureFormat::tif ? write_tiff_figure(output, figure, raster)
                                               : write_png_figure(output, figure, raster);
}

}  // namespace dozaru
