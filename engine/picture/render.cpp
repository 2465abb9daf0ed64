#include "picture/render.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <span>

#include "scan/calibration.h"
#include "base/numbers.h"
#include "base/text_encoding.h"
#include "picture/tone_map.h"

namespace dozaru {
namespace {

std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

// Where one image's stored samples are read from: the scan's own bytes, or
// its corrected 2-byte samples.
struct ImageRows {
    const SampleSource* source = nullptr;
    std::int64_t offset = 0;
    int stride = 2;  // bytes of a stored sample; its high 16 bits (the last two, little-endian) count
    int count_shift = 16;  // of a 4-byte sample: the bits below its 16-bit count
};

// Hands fn the stored row's bytes in pieces (first column, count), read
// where they lie or through a buffer on the stack: a row never needs memory
// of its own, however wide it is.
template <typename Fn>
void for_row_pieces(const ImageRows& rows, const ImagePlan& image, std::int64_t stored_row, Fn&& fn) {
    const std::int64_t width = image.samples_per_line;
    const std::int64_t offset = rows.offset + stored_row * width * rows.stride;  // within the planned sample bytes
    const auto bytes = static_cast<std::size_t>(width * rows.stride);
    if (const std::uint8_t* in = rows.source->view(offset, bytes)) {
        fn(in, std::int64_t{0}, width);
        return;
    }
    std::uint8_t piece[16384];
    const std::int64_t per_piece = static_cast<std::int64_t>(sizeof piece) / rows.stride;
    for (std::int64_t first = 0; first < width; first += per_piece) {
        const std::int64_t count = std::min(per_piece, width - first);
        rows.source->read(offset + first * rows.stride, static_cast<std::size_t>(count * rows.stride), piece);
        fn(piece, first, count);
    }
}

// The tone curve's levels a row used, one bit each.
using LevelSet = std::array<std::uint64_t, 4>;

template <int stride>
void map_samples(const std::uint8_t* source, int count_byte, std::int64_t count, const ColorCacheEntry* colors,
                 std::uint8_t* out, LevelSet& seen) {
    source += count_byte;
    for (std::int64_t j = 0; j < count; ++j, source += stride, out += 3) {
        const ColorCacheEntry& entry = colors[static_cast<std::uint32_t>(source[0] | (source[1] << 8)) ^ 0x8000u];
        seen[entry.level >> 6] |= std::uint64_t{1} << (entry.level & 63);
        // One 4-byte store per pixel where the row goes on: its fourth byte
        // is overwritten by the next pixel. The last pixel stops at its own three.
        if (j + 1 < count) {
            std::memcpy(out, &entry, 4);
        } else {
            out[0] = entry.red;
            out[1] = entry.green;
            out[2] = entry.blue;
        }
    }
}

// Picture row y of one image (its first stored row at the bottom).
void map_row(const ImageRows& rows, const ImagePlan& image, std::int64_t y, const ColorCacheEntry* colors,
             std::uint8_t* out, LevelSet& seen) {
    for_row_pieces(rows, image, image.lines - 1 - y, [&](const std::uint8_t* bytes, std::int64_t first, std::int64_t count) {
        if (rows.stride == 4)
            map_samples<4>(bytes, rows.count_shift / 8, count, colors, out + first * 3, seen);
        else
            map_samples<2>(bytes, 0, count, colors, out + first * 3, seen);
    });
}

// The levels an image's picture uses, gathered from the rows as they are
// made, on whichever threads make them.
class LevelsUsed {
public:
    void add(const LevelSet& seen) {
        for (std::size_t k = 0; k < seen.size(); ++k) bits_[k].fetch_or(seen[k], std::memory_order_relaxed);
    }
    int count() const {
        int used = 0;
        for (const auto& bits : bits_) used += std::popcount(bits.load(std::memory_order_relaxed));
        return used;
    }

private:
    std::array<std::atomic<std::uint64_t>, 4> bits_{};
};

// A 4-byte sample that marks a sample never recorded, as load_values reads it.
constexpr double missing_units = missing_sample / 65536.0;

// Rows [first, last) of an image's samples as values in 16-bit units: a
// 4-byte sample divided by 65536 (by 256 where its count is shifted by 8);
// with missing, a sample never recorded as NaN.
void load_rows(const ImageRows& rows, const ImagePlan& image, std::int64_t first, std::int64_t last, bool missing,
               double* values) {
    const std::int64_t width = image.samples_per_line;
    const double per_count = rows.count_shift == 8 ? 256.0 : 65536.0;
    for (std::int64_t i = first; i < last; ++i) {
        double* row = values + i * width;
        for_row_pieces(rows, image, i, [&](const std::uint8_t* bytes, std::int64_t from, std::int64_t count) {
            double* out = row + from;
            if (rows.stride == 4) {
                for (std::int64_t j = 0; j < count; ++j) {
                    std::int32_t raw;
                    std::memcpy(&raw, bytes + j * 4, 4);
                    out[j] = raw / per_count;
                }
            } else {
                for (std::int64_t j = 0; j < count; ++j)
                    out[j] = static_cast<std::int16_t>(bytes[2 * j] | (bytes[2 * j + 1] << 8));
            }
        });
        if (missing)
            for (std::int64_t j = 0; j < width; ++j)
                if (row[j] == missing_units) row[j] = NAN;
    }
}

// Every row, in strips on the threads: each value is its own sample's
// alone, so the strips make the same values as one pass.
void load_values(const ImageRows& rows, const ImagePlan& image, bool missing, double* values,
                 const Parallel& parallel) {
    for_blocks(parallel, 0, image.lines, 1, [&](std::int64_t first, std::int64_t last, std::size_t) {
        load_rows(rows, image, first, last, missing, values);
    });
}

// Where the pictures' pixels land in the 128 x 128 thumbnail.
struct ThumbnailLayout {
    std::int64_t step = 1, row = 0, column = 0;

    ThumbnailLayout(const ScanPlan& plan, std::int64_t layout_width, std::int64_t layout_height) {
        if (plan.square_pair_or_single) {
            // The thumbnail always shows a double image side by side, from row 32.
            const std::int64_t side = plan.images.front().samples_per_line;
            const bool two = plan.images.size() == 2;
            step = two ? 2 * (side / Thumbnail::side) : side / Thumbnail::side;
            if (step == 0) step = 1;  // smaller than the thumbnail: shown 1:1 from the top left
            row = two ? 32 : 0;
        } else {
            // Any other layout is scaled to fit, centred with black around it.
            step = std::max<std::int64_t>(
                {ceil_div(layout_width, Thumbnail::side), ceil_div(layout_height, Thumbnail::side), 1});
            row = (Thumbnail::side - ceil_div(layout_height, step)) / 2;
            column = (Thumbnail::side - ceil_div(layout_width, step)) / 2;
        }
    }

    // Each picture row writes only its own thumbnail row, so rows made on
    // several threads never meet.
    void place(Thumbnail& thumbnail, std::int64_t y, const std::uint8_t* picture_row, std::int64_t layout_column,
               std::int64_t width) const {
        if (y % step != 0) return;
        const std::int64_t thumbnail_row = y / step + row;
        if (thumbnail_row >= Thumbnail::side) return;
        const std::int64_t start = (layout_column + step - 1) / step * step;
        for (std::int64_t x = start; x < layout_column + width; x += step) {
            const std::int64_t thumbnail_column = x / step + column;
            if (thumbnail_column >= Thumbnail::side) break;
            const std::uint8_t* pixel = picture_row + (x - layout_column) * 3;
            std::uint8_t* out = thumbnail.bytes.data() + (thumbnail_row * Thumbnail::side + thumbnail_column) * 4;
            out[0] = pixel[0];
            out[1] = pixel[1];
            out[2] = pixel[2];
            out[3] = 0;
        }
    }
};

std::int64_t pixel_count(const ImagePlan& image) { return std::int64_t{image.samples_per_line} * image.lines; }

std::int64_t largest_image(const ScanPlan& plan) {
    std::int64_t largest = 0;
    for (const ImagePlan& image : plan.images) largest = std::max(largest, pixel_count(image));
    return largest;
}

bool split_pictures(const ScanPlan& plan, const ConversionSettings& settings) {
    return plan.images.size() > 1 && settings.split != 0;
}

// How an image's values became the samples its picture maps: a corrected
// image's values were stored rounded (through its auto range, when one was
// found); an uncorrected one's samples are its values, a 4-byte sample's
// high 16 bits the floor of its value.
// What one 16-bit unit of an image's values is worth, and the value its 0
// stands for: another family's images are centred on their middle value,
// which a levelled or aligned image no longer holds.
struct ValueScale {
    double step = 1.0, offset = 0.0;
    double value(double units) const { return offset == 0.0 ? units * step : units * step + offset; }
    double units(double value) const { return offset == 0.0 ? value / step : (value - offset) / step; }
};

struct SampleMapping {
    ValueScale scale;
    bool corrected = false;
    std::optional<RangeMap> range;
    bool floored = false;
    std::optional<ZLimits> fixed;  // the ends asked for, which the range maps
};

// The physical values at the two ends of an image's colour scale: where the
// first and the last run of one colour begin to change.
struct ScaleEnds {
    double low = 0.0, high = 0.0;
};

double value_step(const ImagePlan& image) {
    // One 16-bit step is worth a 65536th of the Z scale, as in the heights.
    return image.z_scale != -1.0 ? image.z_scale / 65536.0 : 1.0;
}

ValueScale value_scale(const ImagePlan& image, const ConversionSettings& own) {
    ValueScale scale{value_step(image), 0.0};
    if (own.level == LevelMethod::none && own.align == AlignMethod::none) scale.offset = image.value_offset;
    return scale;
}

ScaleEnds scale_ends(const ColorCacheEntry* colors, const SampleMapping& mapping) {
    // The ends asked for are the scale's, as asked: the bar then starts and
    // ends on them, whatever the first and last colour step rounds to.
    if (mapping.fixed) return {mapping.fixed->low, mapping.fixed->high};
    const ValueScale& scale = mapping.scale;
    // Ends that fell on one value: the scale is that value, half a step either side.
    if (mapping.range && mapping.range->empty)
        return {scale.value(mapping.range->low - 0.5), scale.value(mapping.range->low + 0.5)};
    auto value_of = [&](std::uint32_t index) {
        const double units = mapping.range ? mapping.range->low + index / mapping.range->scale : index - 32768.0;
        return scale.value(units);
    };
    auto same = [&](std::uint32_t a, std::uint32_t b) {
        return colors[a].red == colors[b].red && colors[a].green == colors[b].green && colors[a].blue == colors[b].blue;
    };
    constexpr std::uint32_t last = ColorCache::size - 1;
    std::uint32_t low = 0, high = last;
    while (low < last && same(low + 1, 0)) ++low;
    while (high > 0 && same(high - 1, last)) --high;
    if (low >= high) low = 0, high = last;
    return {value_of(low), value_of(high)};
}

// The lowest and highest of an image's values, in its unit; a flat image's
// top is one step above its value, so that its one level still reads as it.
ScaleEnds value_ends(std::span<const double> values, const ValueScale& scale, bool missing) {
    if (values.empty()) return {scale.value(0.0), scale.value(1.0)};
    double lowest_value = values.front(), highest_value = values.front();
    if (missing) {
        // Samples never recorded (NaN) are no end.
        lowest_value = INFINITY, highest_value = -INFINITY;
        for (double value : values)
            if (!std::isnan(value)) lowest_value = std::min(lowest_value, value), highest_value = std::max(highest_value, value);
        if (!(lowest_value <= highest_value)) lowest_value = highest_value = 0.0;
    } else {
        const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
        lowest_value = *lowest, highest_value = *highest;
    }
    ScaleEnds ends{scale.value(lowest_value), scale.value(highest_value)};
    if (!(ends.high > ends.low)) ends.high = ends.low + scale.step;
    return ends;
}

// The panel of image k for a figure: its rows as the picture shows them, and
// the colour its picture gives a physical value, so that the bar and the
// picture agree value for value, saturation included.
FigurePanel figure_panel(const ImagePlan& image, std::size_t k, const ImageRows& rows, const ColorCacheEntry* colors,
                         const SampleMapping& mapping) {
    FigurePanel panel;
    panel.title = image.channel.empty() ? format_c("Image %zu", k + 1) : utf8_from_8bit(image.channel);
    // Another family's files hold each channel in both directions under one
    // name: the title tells them apart as Gwyddion's does, "Z (Forward)".
    // Igor's labels carry it already ("HeightRetrace").
    const std::string& direction = image.line_direction;
    const bool named = panel.title.size() >= direction.size() &&
                       equals_ignoring_case(std::string_view(panel.title).substr(panel.title.size() - direction.size()),
                                            direction);
    if (image.missing && !direction.empty() && !named) panel.title += " (" + direction + ")";
    panel.width = static_cast<std::uint32_t>(image.samples_per_line);
    panel.height = static_cast<std::uint32_t>(image.lines);
    panel.rows = [rows, &image, colors](std::uint32_t y, std::uint8_t* out) {
        LevelSet unused{};
        map_row(rows, image, y, colors, out, unused);
        return true;
    };
    panel.pixel = image.pixel;
    panel.unit = image.value_unit;
    auto index_of = [mapping](double value) -> std::uint32_t {
        double units = mapping.scale.units(value);
        if (mapping.corrected) {
            if (mapping.range) units = (*mapping.range)(units);
        } else if (mapping.floored) {
            units = std::floor(units);
        }
        return static_cast<std::uint32_t>(stored_sample(units) + 32768);
    };
    auto colour = [colors](std::uint32_t index) {
        return ColorEntry{colors[index].red, colors[index].green, colors[index].blue};
    };
    const ScaleEnds ends = scale_ends(colors, mapping);
    panel.low = ends.low;
    panel.high = ends.high;
    panel.color_at = [index_of, colour](double value) { return colour(index_of(value)); };
    return panel;
}

}  // namespace

bool values_wanted(const ConversionSettings& settings) {
    return prepass_wanted(settings) || ranges_fixed(settings) || settings.heights || settings.gray16;
}

bool ranges_fixed(const ConversionSettings& settings) {
    return !settings.z_limits.empty() || settings.autorange_shared;
}

std::string shared_range_key(const ImagePlan& image, std::size_t k) {
    const std::string name = image.channel.empty() ? format_c("Image %zu", k + 1) : utf8_from_8bit(image.channel);
    return name + " (" + image.value_unit + ")";
}

std::optional<ZLimits> fixed_range(const ImagePlan& image, std::size_t k, const ConversionSettings& settings) {
    const ZLimits* every = nullptr;
    for (const ZLimits& limits : settings.z_limits) {
        if (limits.channel.empty())
            every = &limits;
        else if (equals_ignoring_case(limits.channel, image.channel))
            return limits;
    }
    if (every != nullptr) return *every;
    if (settings.autorange_shared && settings.autorange) {
        const std::string key = shared_range_key(image, k);
        for (const ZLimits& range : settings.shared_ranges)
            if (range.channel == key) return range;
    }
    return std::nullopt;
}

// The range that maps the ends asked for, in 16-bit units, to the full
// scale of samples.
RangeMap limits_map(const ZLimits& limits, const ValueScale& scale) {
    const double low = scale.units(limits.low), high = scale.units(limits.high);
    return {low, 65535.0 / (high - low), false};
}

bool flattened(const ImagePlan& image, const ConversionSettings& settings) {
    if (settings.flatten_all) return true;
    if (!settings.flatten_channels.empty())
        return std::any_of(settings.flatten_channels.begin(), settings.flatten_channels.end(),
                           [&](const std::string& name) { return equals_ignoring_case(name, image.channel); });
    // Amplitude, phase, deflection and current are read as recorded.
    return image.length_unit || image.channel.empty();
}

ConversionSettings image_settings(const ImagePlan& image, const ConversionSettings& settings) {
    ConversionSettings own = settings;
    if (!flattened(image, settings)) {
        own.level = LevelMethod::none;
        own.align = AlignMethod::none;
        own.mask.reset();
    }
    return own;
}

double image_z_ratio(const ImagePlan& image, const ConversionSettings& settings) {
    // An auto-ranged image already spans the full scale.
    if (settings.autorange) return -1.0;
    if (!image.length_unit || image.z_scale == -1.0 || settings.z_range == -1.0) return -1.0;
    return image.z_scale / settings.z_range;
}

void Palette::reset() { entries_.clear(); }

void Palette::begin_file() {
    // The most recent ratios stay; a file's own are never dropped while it renders.
    constexpr std::size_t kept = 4;
    if (entries_.size() > kept) entries_.erase(entries_.begin(), entries_.end() - kept);
}

const ColorCacheEntry* Palette::colors(double z_ratio, const ConversionSettings& settings, const ColorTable& table) {
    // The same bits: a NaN ratio is found again too.
    const auto bits = std::bit_cast<std::uint64_t>(z_ratio);
    for (const Entry& entry : entries_)
        if (std::bit_cast<std::uint64_t>(entry.z_ratio) == bits) return entry.cache->entries.data();
    entries_.push_back({z_ratio, std::make_unique<ColorCache>()});
    ColorCache& cache = *entries_.back().cache;
    clear_color_cache(cache);
    for (std::uint32_t index = 0; index < ColorCache::size; ++index)
        tone_map_sample(index, cache, settings.contrast, settings.darkness, z_ratio, settings.color_offset,
                        settings.color, table);
    return cache.entries.data();
}

bool reserve_render_memory(const ScanPlan& plan, const ConversionSettings& settings, RenderBuffers& buffers,
                           int threads) {
    const std::int64_t largest = largest_image(plan);
    const bool corrects = prepass_wanted(settings) || ranges_fixed(settings);
    if (values_wanted(settings)) {
        if (!buffers.values.reserve(static_cast<std::size_t>(largest) * sizeof(double))) return false;
    }
    if (!corrects) return true;
    // The last image's corrected samples (and each one's when split) take the
    // place of its values; side by side, the earlier ones are kept apart.
    const std::size_t kept = split_pictures(plan, settings) ? 0 : plan.images.size() - 1;
    if (buffers.corrected.size() < kept) buffers.corrected.resize(kept);
    for (std::size_t k = 0; k < kept; ++k)
        if (!buffers.corrected[k].reserve(static_cast<std::size_t>(pixel_count(plan.images[k])) * 2)) return false;
    std::int64_t tallest = 0;
    for (const ImagePlan& image : plan.images) tallest = std::max<std::int64_t>(tallest, image.lines);
    return buffers.scratch.reserve(static_cast<std::size_t>(largest), settings, threads,
                                   static_cast<std::size_t>(tallest));
}

void render_scan(const ScanPlan& plan, const ConversionSettings& settings, const SampleSource& source,
                 Palette& palette, const ColorTable& table, RenderBuffers& buffers, Thumbnail* thumbnail,
                 const RenderSinks& sinks, const Parallel& parallel) {
    const bool split = split_pictures(plan, settings);
    const std::size_t images = plan.images.size();
    std::int64_t layout_width = 0, layout_height = 0;
    for (const ImagePlan& image : plan.images) {
        layout_width += image.samples_per_line;
        layout_height = std::max<std::int64_t>(layout_height, image.lines);
    }
    const ThumbnailLayout thumbnail_layout(plan, layout_width, layout_height);
    if (thumbnail != nullptr) thumbnail->bytes.fill(0);

    // Every colour first: making rows then only reads.
    palette.begin_file();
    std::vector<const ColorCacheEntry*> colors;
    std::vector<std::optional<ZLimits>> fixed(images);
    for (std::size_t k = 0; k < images; ++k) {
        const ImagePlan& image = plan.images[k];
        fixed[k] = fixed_range(image, k, settings);
        // A fixed range, as an auto range, already spans the full scale.
        const double z_ratio = fixed[k] ? -1.0 : image_z_ratio(image, settings);
        colors.push_back(palette.colors(z_ratio, settings, table));
    }

    std::vector<ImageRows> rows(images);
    std::vector<MemorySource> corrected_sources;
    corrected_sources.reserve(images);
    std::vector<SampleMapping> mappings(images);
    std::vector<std::int64_t> layout_columns(images);
    for (std::size_t k = 1; k < images; ++k)
        layout_columns[k] = layout_columns[k - 1] + plan.images[k - 1].samples_per_line;

    std::vector<LevelsUsed> levels_used(images);
    auto report_levels = [&](std::size_t k) {
        if (sinks.levels) sinks.levels(k, levels_used[k].count());
    };
    auto picture_of = [&](std::size_t k) {
        const ImagePlan& image = plan.images[k];
        sinks.pictures(k, images, static_cast<std::uint32_t>(image.samples_per_line),
                       static_cast<std::uint32_t>(image.lines), [&, k](std::uint32_t y, std::uint8_t* out) {
                           LevelSet seen{};
                           map_row(rows[k], image, y, colors[k], out, seen);
                           levels_used[k].add(seen);
                           if (thumbnail != nullptr)
                               thumbnail_layout.place(*thumbnail, y, out, layout_columns[k], image.samples_per_line);
                           return true;
                       },
                       k);
    };
    const bool figures = settings.figure && sinks.figures;
    auto panel_of = [&](std::size_t k) { return figure_panel(plan.images[k], k, rows[k], colors[k], mappings[k]); };

    for (std::size_t k = 0; k < images; ++k) {
        const ImagePlan& image = plan.images[k];
        const ConversionSettings own = image_settings(image, settings);
        const bool corrects = prepass_wanted(own) || fixed[k];
        mappings[k].fixed = fixed[k];
        mappings[k].scale = value_scale(image, own);
        rows[k] = {&source, image.data_offset, image.bytes_per_sample, image.count_shift};
        mappings[k].floored = image.bytes_per_sample == 4;
        if (values_wanted(settings)) {
            // The corrections work on values in 16-bit units.
            const auto count = static_cast<std::size_t>(pixel_count(image));
            const std::span<double> values(buffers.values.as<double>(), count);
            // Samples never recorded are NaN among the values.
            const bool missing = image.missing.value_or(0) > 0;
            auto load = [&image, missing, &parallel](const ImageRows& from, std::span<double> into) {
                load_values(from, image, missing, into.data(), parallel);
            };
            load(rows[k], values);
            // A mask's second pass starts again from the samples.
            const ImageRows original = rows[k];
            const ReloadValues reload = [&](std::span<double> again) { load(original, again); };
            const std::int64_t scars =
                missing ? correct_image_with_missing(values, image.samples_per_line, image.lines, own, buffers.scratch,
                                                     parallel, reload)
                        : correct_image(values, image.samples_per_line, image.lines, own, buffers.scratch, parallel,
                                        reload);
            if (own.scars && sinks.scars) sinks.scars(k, scars);
            // Without a Z scale the values stay in 16-bit units.
            const ValueScale& scale = mappings[k].scale;
            // The corrected values map as their stored samples will.
            if (corrects) {
                mappings[k].corrected = true;
                // The own auto range is found where it is used or asked for.
                std::optional<RangeMap> own_range;
                if (settings.autorange && (!fixed[k] || sinks.auto_ranges)) {
                    if (missing) {
                        // The percentiles of the recorded values alone.
                        std::vector<double> recorded;
                        recorded.reserve(values.size());
                        for (double value : values)
                            if (!std::isnan(value)) recorded.push_back(value);
                        own_range = find_auto_range(recorded, *settings.autorange, buffers.scratch, parallel);
                    } else {
                        own_range = find_auto_range(values, *settings.autorange, buffers.scratch, parallel);
                    }
                }
                // Ends that fell on one value: that value, half a step either side.
                if (own_range && sinks.auto_ranges)
                    sinks.auto_ranges(k, scale.value(own_range->low - (own_range->empty ? 0.5 : 0.0)),
                                      scale.value(own_range->empty ? own_range->low + 0.5
                                                                   : own_range->low + 65535.0 / own_range->scale));
                mappings[k].range = fixed[k] ? limits_map(*fixed[k], scale) : own_range;
            }
            const std::int64_t width = image.samples_per_line, lines = image.lines;
            if (settings.gray16 && sinks.values) {
                // The 16-bit PNG is data for analysis: its ends are the image's
                // own lowest and highest values, whatever the colours clip;
                // but ends asked for are kept, so that a series reads alike.
                const ScaleEnds ends = fixed[k] ? ScaleEnds{fixed[k]->low, fixed[k]->high} : value_ends(values, scale, missing);
                sinks.values(k, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(lines), ends.low,
                             ends.high, [&](std::uint32_t y, double* out) {
                                 const double* row = values.data() + (lines - 1 - y) * width;
                                 for (std::int64_t j = 0; j < width; ++j) out[j] = scale.value(row[j]);
                                 return true;
                             });
            }
            // The heights are measured values: the auto range only maps them for display.
            if (settings.heights && sinks.heights) {
                sinks.heights(k, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(lines),
                              [&](std::uint32_t y, std::uint8_t* out) {
                                  const double* row = values.data() + (lines - 1 - y) * width;
                                  for (std::int64_t j = 0; j < width; ++j) {
                                      const auto value = static_cast<float>(scale.value(row[j]));
                                      std::memcpy(out + j * 4, &value, 4);
                                  }
                                  return true;
                              });
            }
            if (corrects) {
                // The corrected values are stored as 2-byte samples and mapped
                // like any others; in place of the values when nothing reads
                // them again (a sample is written only over values already read).
                std::uint8_t* stored =
                    split || k + 1 == images ? buffers.values.bytes() : buffers.corrected[k].bytes();
                store_samples(values, stored, mappings[k].range, parallel);
                corrected_sources.emplace_back(std::span<const std::uint8_t>(stored, count * 2));
                rows[k] = {&corrected_sources.back(), 0, 2, 16};
            }
        }
        if (split) {
            picture_of(k);
            report_levels(k);
            if (figures) sinks.figures(k, images, {panel_of(k)});
        }
    }
    auto report_scales = [&] {
        if (!sinks.scales) return;
        for (std::size_t k = 0; k < images; ++k) {
            const ScaleEnds ends = scale_ends(colors[k], mappings[k]);
            sinks.scales(k, ends.low, ends.high);
        }
    };
    if (split) {
        report_scales();
        return;
    }

    sinks.pictures(0, 1, static_cast<std::uint32_t>(layout_width), static_cast<std::uint32_t>(layout_height),
                   [&](std::uint32_t y, std::uint8_t* out) {
                       for (std::size_t k = 0; k < images; ++k) {
                           const ImagePlan& image = plan.images[k];
                           std::uint8_t* part = out + layout_columns[k] * 3;
                           // Below a shorter image the picture is black.
                           if (y < static_cast<std::uint32_t>(image.lines)) {
                               LevelSet seen{};
                               map_row(rows[k], image, y, colors[k], part, seen);
                               levels_used[k].add(seen);
                           } else
                               std::memset(part, 0, static_cast<std::size_t>(image.samples_per_line) * 3);
                       }
                       if (thumbnail != nullptr) thumbnail_layout.place(*thumbnail, y, out, 0, layout_width);
                       return true;
                   },
                   0);
    for (std::size_t k = 0; k < images; ++k) report_levels(k);
    if (figures) {
        std::vector<FigurePanel> panels;
        for (std::size_t k = 0; k < images; ++k) panels.push_back(panel_of(k));
        sinks.figures(0, 1, panels);
    }
    report_scales();
}

}  // namespace dozaru
