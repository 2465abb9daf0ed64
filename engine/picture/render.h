// A planned scan's samples -> RGB pictures, heights and the thumbnail,
// through the tone map, one row at a time. Touches no file: the samples come
// from a SampleSource and every picture goes to a sink as a row source.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/large_buffer.h"
#include "base/parallel.h"
#include "base/records.h"
#include "flatten/prepass.h"
#include "picture/figure_panel.h"
#include "scan/sample_source.h"
#include "scan/scan_plan.h"

namespace dozaru {

// Receives picture `picture` of `pictures` (one per image when split, else
// one) and the index of its first (or only) plan image. rows makes picture
// row y (top row 0) and may be called from several threads at once, each row
// once; it is valid during the call.
using PictureSink = std::function<void(std::size_t picture, std::size_t pictures, std::uint32_t width,
                                       std::uint32_t height, const RowSource& rows, std::size_t image)>;

// Receives plan image k's heights in its physical unit (raw 16-bit units
// when it has no Z scale) as rows of 32-bit floats: after the corrections,
// before any auto range, first stored row at the bottom.
using HeightsSink = std::function<void(std::size_t image, std::uint32_t width, std::uint32_t height,
                                       const RowSource& rows)>;

// Receives the panels of picture `picture` of `pictures` (one per image when
// split, else one), after that picture: each image's rows as its picture
// shows them, its physical facts and its colours. Rows are valid during the call.
using FigureSink =
    std::function<void(std::size_t picture, std::size_t pictures, const std::vector<FigurePanel>& panels)>;

// Receives plan image k's values after the corrections, in its physical
// unit, picture row y (top row 0) at a time, with the values at the two ends
// of its colour scale.
using ValuesSink = std::function<void(std::size_t image, std::uint32_t width, std::uint32_t height, double low,
                                      double high, const std::function<bool(std::uint32_t y, double* out)>& rows)>;

struct RenderSinks {
    PictureSink pictures;
    HeightsSink heights;  // only called when the settings ask for heights
    FigureSink figures;   // only called when the settings ask for a figure
    ValuesSink values;    // only called when the settings ask for 16-bit values
    // Each plan image's values at the two ends of its colour scale, once all
    // its pictures are made.
    std::function<void(std::size_t image, double low, double high)> scales;
    // How many of the tone curve's 256 levels each plan image's picture
    // uses, once its picture is made.
    std::function<void(std::size_t image, int levels)> levels;
    // How many scars each plan image had mended, when the settings ask for it.
    std::function<void(std::size_t image, std::int64_t scars)> scars;
    // Each plan image's own auto range in its unit (the values at its two
    // percentiles, after the corrections), when the settings ask for one.
    std::function<void(std::size_t image, double low, double high)> auto_ranges;
};

// Whether an image's samples are read into values: for the corrections, or
// for outputs of the values themselves.
bool values_wanted(const ConversionSettings& settings);

// Whether level, align and mask apply to the image: by default to a height
// channel (values in a length unit, or an image of a file that names no
// channels), with "-flatten=all" to every one, else to the channels named.
bool flattened(const ImagePlan& image, const ConversionSettings& settings);

// The settings as they apply to one image: without level, align and mask
// where it is not flattened; the Z range and the auto range apply to all.
ConversionSettings image_settings(const ImagePlan& image, const ConversionSettings& settings);

// What an image's shared range is kept under: its channel's name ("Image N"
// for an image without one) and its unit, so that a channel recorded in two
// units never shares a range.
std::string shared_range_key(const ImagePlan& image, std::size_t k);

// The ends asked for plan image k's colour scale: the "-zrange=" LOW:HIGH
// that names its channel (any case), else the one for every channel, else
// with "-autorange=shared" the run's range for it; none otherwise. Where
// there is one, its ends map to the scale's ends, values beyond them to its
// end colours, and neither the Z range nor the image's own auto range apply.
std::optional<ZLimits> fixed_range(const ImagePlan& image, std::size_t k, const ConversionSettings& settings);

// Whether any image may have a fixed range under the settings: its values
// are then read.
bool ranges_fixed(const ConversionSettings& settings);

// The z ratio an image is mapped with: Z scale / Z range for an image in a
// length unit when both are given, else -1 (none).
double image_z_ratio(const ImagePlan& image, const ConversionSettings& settings);

// The colour of every sample index under one set of settings and one colour
// table, worked out once per z ratio and then only read, so that rows can be
// made on several threads. Holds a few ratios: the images of one file often
// alternate between two.
class Palette {
public:
    // The settings or the table changed: nothing kept holds any more.
    void reset();
    // A file starts: ratios of earlier files may go, none handed out after this.
    void begin_file();
    // The colours for the ratio; valid until the next begin_file or reset.
    const ColorCacheEntry* colors(double z_ratio, const ConversionSettings& settings, const ColorTable& table);

private:
    struct Entry {
        double z_ratio = 0.0;
        std::unique_ptr<ColorCache> cache;
    };
    std::vector<Entry> entries_;
};

// Memory a conversion works in, kept from one file to the next.
struct RenderBuffers {
    LargeBuffer file;                 // the file's bytes, when read whole
    LargeBuffer values;               // one image's values, for the corrections
    std::vector<LargeBuffer> corrected;  // each image's corrected samples, 2 bytes each
    PrepassScratch scratch;
};

// Takes the memory rendering the plan needs under the settings; false when
// there is not enough.
bool reserve_render_memory(const ScanPlan& plan, const ConversionSettings& settings, RenderBuffers& buffers,
                           int threads = 1);

// Renders every image of the plan from source into the sinks; the thumbnail,
// when given, is filled from the pictures' rows. The corrections work on
// parallel's threads (the same values on any number of them).
void render_scan(const ScanPlan& plan, const ConversionSettings& settings, const SampleSource& source,
                 Palette& palette, const ColorTable& table, RenderBuffers& buffers, Thumbnail* thumbnail,
                 const RenderSinks& sinks, const Parallel& parallel = sequential());

}  // namespace dozaru
