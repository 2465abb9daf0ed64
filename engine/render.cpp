#include "render.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include <unistd.h>

#include "numbers.h"
#include "prepass.h"
#include "tone_map.h"

namespace dozaru {
namespace {

std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

// Maps one image through the cache into the picture, its first stored row at
// the bottom. Stride is the bytes of a stored sample; its high 16 bits
// (the last two bytes, little-endian) make the cache index.
template <int stride>
void map_image(const std::uint8_t* source, const ImagePlan& image, std::uint8_t* rgb, std::int64_t rgb_width,
               std::int64_t rgb_column, ColorCache& cache, const ConversionSettings& settings, double z_ratio,
               const ColorTable& table) {
    ColorCacheEntry* entries = cache.entries.data();
    const std::int64_t width = image.samples_per_line, lines = image.lines;
    source += stride - 2;
    for (std::int64_t i = 0; i < lines; ++i) {
        std::uint8_t* out = rgb + ((lines - 1 - i) * rgb_width + rgb_column) * 3;
        for (std::int64_t j = 0; j < width; ++j, source += stride, out += 3) {
            const std::uint32_t index = static_cast<std::uint32_t>(source[0] | (source[1] << 8)) ^ 0x8000u;
            ColorCacheEntry& entry = entries[index];
            if (entry.computed == 0)
                tone_map_sample(index, cache, settings.contrast, settings.darkness, z_ratio, settings.color_offset,
                                settings.color, table);
            // One 4-byte store per pixel where the row goes on: its fourth
            // byte is overwritten by the next pixel. The last pixel of a
            // row stops at its own three bytes.
            if (j + 1 < width) {
                std::memcpy(out, &entry, 4);
            } else {
                out[0] = entry.red;
                out[1] = entry.green;
                out[2] = entry.blue;
            }
        }
    }
}

// An image's samples as values in 16-bit units: a 4-byte sample divided by 65536.
void load_values(const std::uint8_t* source, const ImagePlan& image, double* values) {
    const std::int64_t count = std::int64_t{image.samples_per_line} * image.lines;
    if (image.bytes_per_sample == 4) {
        for (std::int64_t i = 0; i < count; ++i) {
            std::int32_t raw;
            std::memcpy(&raw, source + i * 4, 4);
            values[i] = raw / 65536.0;
        }
    } else {
        for (std::int64_t i = 0; i < count; ++i)
            values[i] = static_cast<std::int16_t>(source[2 * i] | (source[2 * i + 1] << 8));
    }
}

}  // namespace

std::int64_t stream_threshold = std::int64_t{256} << 20;

double image_z_ratio(const ImagePlan& image, const ConversionSettings& settings) {
    // An auto-ranged image already spans the full scale.
    if (settings.autorange >= 0.0) return -1.0;
    if (!image.length_unit || image.z_scale == -1.0 || settings.z_range == -1.0) return -1.0;
    return image.z_scale / settings.z_range;
}

Renderer::Renderer(const ScanPlan& plan, const ConversionSettings& settings) : plan_(plan), settings_(settings) {
    split_ = plan.images.size() > 1 && settings.split != 0;
    for (const ImagePlan& image : plan.images) {
        layout_width_ += image.samples_per_line;
        layout_height_ = std::max<std::int64_t>(layout_height_, image.lines);
    }
    if (plan.square_pair_or_single) {
        // The thumbnail always shows a double image side by side, from row 32.
        const std::int64_t side = plan.images.front().samples_per_line;
        const bool two = plan.images.size() == 2;
        thumbnail_step_ = two ? 2 * (side / Thumbnail::side) : side / Thumbnail::side;
        if (thumbnail_step_ == 0) thumbnail_step_ = 1;  // smaller than the thumbnail: shown 1:1 from the top left
        thumbnail_row_ = two ? 32 : 0;
    } else {
        // Any other layout is scaled to fit, centred with black around it.
        thumbnail_step_ = std::max<std::int64_t>(
            {ceil_div(layout_width_, Thumbnail::side), ceil_div(layout_height_, Thumbnail::side), 1});
        thumbnail_row_ = (Thumbnail::side - ceil_div(layout_height_, thumbnail_step_)) / 2;
        thumbnail_column_ = (Thumbnail::side - ceil_div(layout_width_, thumbnail_step_)) / 2;
    }
    std::int64_t largest = 0;
    for (const ImagePlan& image : plan.images)
        largest = std::max<std::int64_t>(largest, std::int64_t{image.samples_per_line} * image.lines);
    const std::int64_t picture_bytes = (split_ ? largest : layout_width_ * layout_height_) * 3;
    // Levelling and heights need each image whole.
    streamed_ = !prepass_wanted(settings) && settings.heights == 0 && picture_bytes > stream_threshold;
}

bool Renderer::allocate(bool thumbnail_wanted) {
    std::int64_t largest = 0;
    for (const ImagePlan& image : plan_.images)
        largest = std::max<std::int64_t>(largest, std::int64_t{image.samples_per_line} * image.lines);
    bool enough =
        streamed_ || rgb_.allocate(static_cast<std::size_t>((split_ ? largest : layout_width_ * layout_height_) * 3));
    if (prepass_wanted(settings_) || settings_.heights != 0)
        enough = values_.allocate(static_cast<std::size_t>(largest) * sizeof(double)) && enough;
    if (prepass_wanted(settings_)) {
        enough = levelled_.allocate(static_cast<std::size_t>(largest) * 2) && enough;
        const bool selects = settings_.align != 0 || settings_.autorange >= 0.0;
        enough = enough && levelled_ && (!selects || scratch_.reserve(static_cast<std::size_t>(largest)));
    }
    if (settings_.heights != 0) {
        enough = heights_.allocate(static_cast<std::size_t>(largest) * sizeof(float)) && enough;
    }
    if (thumbnail_wanted) {
        thumbnail_.reset(new (std::nothrow) Thumbnail);
        enough = enough && thumbnail_;
    }
    return enough;
}

void Renderer::render(const std::vector<const std::uint8_t*>& images, ColorCache& cache, double& last_z_ratio,
                      const ColorTable& table, const PictureSink& sink, const HeightsSink& heights_sink) {
    if (thumbnail_) thumbnail_->bytes.fill(0);
    const std::int64_t rgb_width = split_ ? 0 : layout_width_;
    bool uneven = false;
    for (const ImagePlan& image : plan_.images) uneven = uneven || image.lines != layout_height_;
    // Below a shorter image the side-by-side picture is black.
    if (!split_ && uneven) std::memset(rgb_.bytes(), 0, static_cast<std::size_t>(layout_width_ * layout_height_ * 3));

    std::int64_t layout_column = 0;
    for (std::size_t k = 0; k < plan_.images.size(); ++k) {
        const ImagePlan& image = plan_.images[k];
        const double z_ratio = switch_z_ratio(image, cache, last_z_ratio);

        const std::int64_t width = split_ ? image.samples_per_line : rgb_width;
        const std::int64_t rgb_column = split_ ? 0 : layout_column;
        const std::uint8_t* source = images[k];
        const std::int64_t count = std::int64_t{image.samples_per_line} * image.lines;
        const std::span<double> all(values_.as<double>(), values_ ? static_cast<std::size_t>(count) : 0);
        if (values_) {
            // Levelling works on values in 16-bit units.
            load_values(source, image, all.data());
            correct_image(all, image.samples_per_line, image.lines, settings_, scratch_);
            // The heights are measured values: the auto range only maps them for display.
            if (heights_ && heights_sink) emit_heights(k, image, all, heights_sink);
        }
        if (levelled_) {
            // The levelled values are stored as 2-byte samples and mapped like any others.
            if (settings_.autorange >= 0.0)
                store_samples(all, levelled_.bytes(), find_auto_range(all, settings_.autorange, scratch_));
            else
                store_samples(all, levelled_.bytes());
            map_image<2>(levelled_.bytes(), image, rgb_.bytes(), width, rgb_column, cache, settings_, z_ratio, table);
        } else if (image.bytes_per_sample == 4) {
            map_image<4>(source, image, rgb_.bytes(), width, rgb_column, cache, settings_, z_ratio, table);
        } else {
            map_image<2>(source, image, rgb_.bytes(), width, rgb_column, cache, settings_, z_ratio, table);
        }
        if (thumbnail_) place_in_thumbnail(rgb_.bytes(), width, image, layout_column, rgb_column);
        if (split_) {
            const ImageDesc picture{image.samples_per_line, image.lines, 3, rgb_.bytes()};
            sink(format_c(".%zu.TIF", k + 1), picture, k);
        }
        layout_column += image.samples_per_line;
    }
    if (!split_) {
        const ImageDesc picture{static_cast<std::int32_t>(layout_width_), static_cast<std::int32_t>(layout_height_),
                                3, rgb_.bytes()};
        sink(".TIF", picture, 0);
    }
}

void Renderer::emit_heights(std::size_t k, const ImagePlan& image, std::span<const double> values,
                            const HeightsSink& heights_sink) const {
    // One 16-bit step is worth a 65536th of the Z scale; without one the
    // values stay in 16-bit units.
    const double step = image.z_scale != -1.0 ? image.z_scale / 65536.0 : 1.0;
    const std::int64_t width = image.samples_per_line, lines = image.lines;
    float* out = heights_.as<float>();
    for (std::int64_t i = 0; i < lines; ++i) {
        const double* row = values.data() + i * width;
        float* target = out + (lines - 1 - i) * width;
        for (std::int64_t j = 0; j < width; ++j) target[j] = static_cast<float>(row[j] * step);
    }
    heights_sink(k, HeightsImage{image.samples_per_line, image.lines, out});
}

double Renderer::switch_z_ratio(const ImagePlan& image, ColorCache& cache, double& last_z_ratio) const {
    const double z_ratio = image_z_ratio(image, settings_);
    // NaN never equals itself: a NaN ratio clears every time, which is safe.
    if (z_ratio != last_z_ratio) clear_color_cache(cache);
    last_z_ratio = z_ratio;
    return z_ratio;
}

void Renderer::render_streamed(int fd, ColorCache& cache, double& last_z_ratio, const ColorTable& table,
                               const RowPictureSink& sink) {
    if (thumbnail_) thumbnail_->bytes.fill(0);
    // Rows are made on several threads at once: every colour of each image
    // is worked out first, so that making a row only reads.
    std::vector<std::vector<ColorCacheEntry>> colours;
    for (const ImagePlan& image : plan_.images) {
        const double z_ratio = switch_z_ratio(image, cache, last_z_ratio);
        for (std::uint32_t index = 0; index < ColorCache::size; ++index)
            if (cache.entries[index].computed == 0)
                tone_map_sample(index, cache, settings_.contrast, settings_.darkness, z_ratio, settings_.color_offset,
                                settings_.color, table);
        colours.emplace_back(cache.entries.begin(), cache.entries.end());
    }
    // One stored row of image k, mapped into out; samples the file does not
    // hold are 0.
    auto image_row = [&](std::size_t k, std::int64_t y, std::uint8_t* out) {
        const ImagePlan& image = plan_.images[k];
        const std::int64_t width = image.samples_per_line, stride = image.bytes_per_sample;
        const std::size_t bytes = static_cast<std::size_t>(width * stride);
        thread_local std::vector<std::uint8_t> stored;
        stored.resize(bytes);
        const off_t offset = static_cast<off_t>(image.data_offset + (image.lines - 1 - y) * width * stride);
        std::size_t got = 0;
        while (got < bytes) {
            const ssize_t n = pread(fd, stored.data() + got, bytes - got, offset + static_cast<off_t>(got));
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        std::memset(stored.data() + got, 0, bytes - got);
        const ColorCacheEntry* entries = colours[k].data();
        const std::uint8_t* source = stored.data() + stride - 2;
        for (std::int64_t j = 0; j < width; ++j, source += stride, out += 3) {
            const ColorCacheEntry& entry = entries[static_cast<std::uint32_t>(source[0] | (source[1] << 8)) ^ 0x8000u];
            out[0] = entry.red;
            out[1] = entry.green;
            out[2] = entry.blue;
        }
    };

    if (split_) {
        std::int64_t layout_column = 0;
        for (std::size_t k = 0; k < plan_.images.size(); ++k) {
            const ImagePlan& image = plan_.images[k];
            sink(format_c(".%zu.TIF", k + 1), static_cast<std::uint32_t>(image.samples_per_line),
                 static_cast<std::uint32_t>(image.lines), [&, k, layout_column](std::uint32_t y, std::uint8_t* out) {
                     image_row(k, y, out);
                     place_row_in_thumbnail(y, out, layout_column, image.samples_per_line);
                 }, k);
            layout_column += image.samples_per_line;
        }
        return;
    }
    sink(".TIF", static_cast<std::uint32_t>(layout_width_), static_cast<std::uint32_t>(layout_height_),
         [&](std::uint32_t y, std::uint8_t* out) {
             std::int64_t column = 0;
             for (std::size_t k = 0; k < plan_.images.size(); ++k) {
                 const ImagePlan& image = plan_.images[k];
                 std::uint8_t* part = out + column * 3;
                 // Below a shorter image the picture is black.
                 if (y < static_cast<std::uint32_t>(image.lines))
                     image_row(k, y, part);
                 else
                     std::memset(part, 0, static_cast<std::size_t>(image.samples_per_line) * 3);
                 column += image.samples_per_line;
             }
             place_row_in_thumbnail(y, out, 0, layout_width_);
         },
         0);
}

void Renderer::place_row_in_thumbnail(std::int64_t y, const std::uint8_t* row, std::int64_t layout_column,
                                      std::int64_t width) {
    // Each row writes only its own thumbnail row, so rows made on several
    // threads never meet.
    const std::int64_t step = thumbnail_step_;
    if (!thumbnail_ || y % step != 0) return;
    const std::int64_t thumbnail_row = y / step + thumbnail_row_;
    if (thumbnail_row >= Thumbnail::side) return;
    const std::int64_t start = (layout_column + step - 1) / step * step;
    for (std::int64_t x = start; x < layout_column + width; x += step) {
        const std::int64_t column = x / step + thumbnail_column_;
        if (column >= Thumbnail::side) break;
        const std::uint8_t* pixel = row + (x - layout_column) * 3;
        std::uint8_t* out = thumbnail_->bytes.data() + (thumbnail_row * Thumbnail::side + column) * 4;
        out[0] = pixel[0];
        out[1] = pixel[1];
        out[2] = pixel[2];
        out[3] = 0;
    }
}

void Renderer::place_in_thumbnail(const std::uint8_t* rgb, std::int64_t rgb_width, const ImagePlan& image,
                                  std::int64_t layout_column, std::int64_t rgb_column) const {
    // Only the pixels whose layout row and column are multiples of the step.
    const std::int64_t step = thumbnail_step_;
    const std::int64_t width = image.samples_per_line;
    const std::int64_t start = (layout_column + step - 1) / step * step;
    for (std::int64_t y = 0; y < image.lines; y += step) {
        const std::int64_t row = y / step + thumbnail_row_;
        if (row >= Thumbnail::side) break;
        for (std::int64_t x = start; x < layout_column + width; x += step) {
            const std::int64_t column = x / step + thumbnail_column_;
            if (column >= Thumbnail::side) break;
            const std::uint8_t* pixel = rgb + (y * rgb_width + (x - layout_column) + rgb_column) * 3;
            std::uint8_t* out = thumbnail_->bytes.data() + (row * Thumbnail::side + column) * 4;
            out[0] = pixel[0];
            out[1] = pixel[1];
            out[2] = pixel[2];
            out[3] = 0;
        }
    }
}

}  // namespace dozaru
