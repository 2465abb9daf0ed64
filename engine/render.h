// Sample bytes in memory -> RGB pictures and the thumbnail, through the
// tone map. Touches no file: the caller reads the samples and writes what
// it is handed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "records.h"
#include "large_buffer.h"
#include "prepass.h"
#include "scan_plan.h"

namespace dozaru {

// Receives each finished picture with the suffix of its file name (".TIF",
// or ".1.TIF" ... for split images) and the index of its first (or only)
// plan image. The pixels are valid during the call.
using PictureSink = std::function<void(const std::string& suffix, const ImageDesc& picture, std::size_t image)>;

// Receives plan image k's heights in its physical unit (raw 16-bit units
// when it has no Z scale): after levelling and aligning, before any auto
// range, first stored row at the bottom. Valid during the call.
using HeightsSink = std::function<void(std::size_t image, const HeightsImage& heights)>;

// Receives each picture that is made row by row as it is written.
using RowPictureSink = std::function<void(const std::string& suffix, std::uint32_t width, std::uint32_t height,
                                          const RowSource& rows, std::size_t image)>;

// Pictures of more bytes than this are made row by row from the file as they
// are written, never whole in memory (unless a levelling step needs the
// whole image). Tests lower it.
extern std::int64_t stream_threshold;

// The z ratio an image is mapped with: Z scale / Z range for an image in a
// length unit when both are given, else -1 (none).
double image_z_ratio(const ImagePlan& image, const ConversionSettings& settings);

class Renderer {
public:
    Renderer(const ScanPlan& plan, const ConversionSettings& settings);

    // True when the pictures are made row by row: render_streamed, and no
    // sample buffers.
    bool streamed() const { return streamed_; }

    // Takes the memory of the pictures (and the thumbnail when wanted);
    // false when there is not enough, and nothing is rendered then.
    bool allocate(bool thumbnail_wanted);

    // images[i] holds plan image i's sample bytes. Each image clears the
    // cache when its z ratio differs from last_z_ratio, which it then sets.
    void render(const std::vector<const std::uint8_t*>& images, ColorCache& cache, double& last_z_ratio,
                const ColorTable& table, const PictureSink& sink, const HeightsSink& heights_sink = {});

    // The same, reading each stored row from the file (fd, which may be
    // read from several threads at once) as the picture's rows are written.
    void render_streamed(int fd, ColorCache& cache, double& last_z_ratio, const ColorTable& table,
                         const RowPictureSink& sink);

    std::unique_ptr<Thumbnail> take_thumbnail() { return std::move(thumbnail_); }

private:
    void emit_heights(std::size_t k, const ImagePlan& image, std::span<const double> values,
                      const HeightsSink& heights_sink) const;
    // The image's z ratio; the cache is cleared when it is not last_z_ratio.
    double switch_z_ratio(const ImagePlan& image, ColorCache& cache, double& last_z_ratio) const;
    void place_row_in_thumbnail(std::int64_t y, const std::uint8_t* row, std::int64_t layout_column,
                                std::int64_t width);
    void place_in_thumbnail(const std::uint8_t* rgb, std::int64_t rgb_width, const ImagePlan& image,
                            std::int64_t layout_column, std::int64_t rgb_column) const;

    const ScanPlan& plan_;
    const ConversionSettings& settings_;
    bool split_ = false;
    bool streamed_ = false;
    std::int64_t layout_width_ = 0, layout_height_ = 0;
    std::int64_t thumbnail_step_ = 1, thumbnail_row_ = 0, thumbnail_column_ = 0;
    LargeBuffer rgb_;
    LargeBuffer values_;
    PrepassScratch scratch_;
    LargeBuffer levelled_;
    LargeBuffer heights_;
    std::unique_ptr<Thumbnail> thumbnail_;
};

}  // namespace dozaru
