// The records that the engine, the command line and the desktop program share.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dozaru {

// A word list in the shape of a command line. Word 0 is the program's own
// name and is never interpreted.
struct OptionList {
    std::vector<std::string> words;
};

// A figure file beside each picture: its format and the parts it leaves out.
enum class FigureFormat { png, pdf, svg, tif };
struct FigureOptions {
    FigureFormat format = FigureFormat::png;  // the first format asked for
    bool bar = true;        // the colour bar with its ticks and unit
    bool scale_bar = true;  // the scale bar inside each image
    bool titles = true;     // the file's name ("notitle" leaves it out)
    std::vector<FigureFormat> more_formats{};  // those named after it, each once
    bool channel_names = true;  // each image's title ("nochannel" leaves them out)
    // A figure laid out for a page ("width=85mm"): its width and its text
    // in points, a raster's dots per inch, the grid's most columns (0: as
    // many as keep each panel 40 mm wide) and a letter on each panel. None
    // of them: the figure of the images' own pixels.
    std::optional<double> width_points{};
    std::optional<double> font_points{};
    std::optional<double> dpi{};
    int columns = 0;
    bool letters = false;
    bool operator==(const FigureOptions&) const = default;

    // Laid out for a page: any of width, font, dpi, columns or letters asked.
    bool for_page() const { return width_points || font_points || dpi || columns > 0 || letters; }

    // Every format a figure is written in, in the order named.
    std::vector<FigureFormat> formats() const {
        std::vector<FigureFormat> all{format};
        all.insert(all.end(), more_formats.begin(), more_formats.end());
        return all;
    }
};

// The surface subtracted from an image; its number is the surface's degree.
enum class LevelMethod { none, plane, poly2, poly3 };
// What is subtracted from each stored row; numbered as "-align=" lists them.
enum class AlignMethod { none, median, mdiff, poly1, poly2, poly3 };

// The ends of an image's colour scale in its channel's unit ("-zrange=0:20",
// "-zrange=Height:0:20"): the channel named (any case), or every channel
// not named elsewhere when the name is empty.
struct ZLimits {
    std::string channel;
    double low = 0.0, high = 0.0;
    bool operator==(const ZLimits&) const = default;
};

// The tip a Hertz fit of force curves takes: the one the header records,
// or a sphere of radius size (nm) or a cone of half angle size (degrees).
struct ModulusOptions {
    enum class Tip { header, sphere, cone };
    Tip tip = Tip::header;
    double size = 0.0;
};

// The settings that option words change; every run starts from these defaults.
struct ConversionSettings {
    double contrast = 1.0;
    double darkness = 1.0;
    double z_range = -1.0;  // -1: no Z range, no Z scaling
    double color_offset = 0.0;  // 1.0 is one full scale
    int color = 0;
    int split = 0;
    int compress = 0;
    // Pre-pass on each image's samples before the tone map; all off by default.
    LevelMethod level = LevelMethod::none;
    AlignMethod align = AlignMethod::none;
    std::optional<double> mask{};       // features left out of the fits beyond this many standard deviations
    std::optional<double> autorange{};  // percentile clipped at each end
    // Lines of scars (rows that jump away from both neighbours) mended
    // before the level step, beyond this many median row-to-row differences.
    std::optional<double> scars{};
    // The colour scale's ends as asked ("-zrange=LOW:HIGH"); they take the
    // place of the Z range, and of the auto range for the channels named.
    std::vector<ZLimits> z_limits{};
    // "-autorange=shared": every file of the run gets one range a channel,
    // the union of their auto ranges, which the run finds before it writes
    // (shared_ranges, keyed by the channel and its unit; see
    // shared_range_key). Until found, each file's own auto range.
    bool autorange_shared = false;
    std::vector<ZLimits> shared_ranges{};
    bool shared_pass_done = false;  // shared_ranges hold what the run found
    // The images level, align and mask apply to: by default the height
    // channels; every image ("-flatten=all"); or the channels named.
    bool flatten_all = false;
    std::vector<std::string> flatten_channels{};
    // Output for analysis programs; both off by default.
    bool scale = false;    // the physical scale in each TIFF
    bool heights = false;  // each image's heights in a float TIFF of its own
    bool gray16 = false;   // each image's values as a 16-bit PNG with its physical scale
    bool json = false;     // a record of each input's conversion, NAME.json
    // The images converted: channel names (any case) or positions from "1";
    // none: every image.
    std::vector<std::string> channels{};
    // The option words that made these settings, the latest of each, for
    // the record (note_word_in_force).
    std::vector<std::string> words{};
    // A figure of each picture (colour bar, scale bar, titles); none by default.
    std::optional<FigureOptions> figure{};
    // Young's modulus fitted to each force curve ("-modulus"); none by default.
    std::optional<ModulusOptions> modulus{};
    double poisson = 0.5;  // the sample's Poisson ratio, for the modulus
};

// Header facts of the files a run read. A field is only ever overwritten,
// never cleared, so a later file that lacks a key keeps the earlier value.
struct ScanInfo {
    std::string scan_size;
    std::string file_name;
    std::string note;
    double setpoint = 0.0;   // volts
    double scan_rate = 0.0;  // hertz
    double z_scale = 0.0;    // in z_unit; nanometres when z_unit is empty
    std::int32_t samples_per_line = 0;
    std::int32_t double_image = 0;  // two or more images
    // Facts of the newer header dialect, and whether a value was found at all.
    std::int32_t number_of_lines = 0;  // of the first image
    std::int32_t image_count = 0;
    std::string z_unit;                // "nm", "V", "°" (UTF-8); empty: nanometres
    bool has_setpoint = false;
    bool has_z_scale = false;
    // A force file's ramp ("600 nm at 1.028 Hz, 512 + 512 points") and
    // spring constant (N/m), as the info panel shows them; empty and none
    // for any other file.
    std::string force_ramp;
    std::optional<double> spring_constant;
};

// 128 x 128 pixels, rows from the top, 4 bytes a pixel: red, green, blue, 0.
struct Thumbnail {
    static constexpr int side = 128;
    static constexpr int bytes_per_pixel = 4;
    std::array<std::uint8_t, side * side * bytes_per_pixel> bytes{};
};

// One RGB image handed to the TIFF writer; the pixels stay the caller's.
struct ImageDesc {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bytes_per_pixel = 3;
    const std::uint8_t* pixels = nullptr;  // rows top first, width * 3 bytes each, no gaps
};

// An RGB image held in memory: rows from the top, width * 3 bytes red,
// green, blue each, without gaps.
struct RgbImage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    // A pixel's height over its width on the sample: 1 for square pixels or
    // when the file gives no usable scan size.
    double pixel_aspect = 1.0;
};

// Fills out with picture row `row` (its bytes, top row 0). Called once
// per row, in any order and, with several threads, from several at once.
// False when the row cannot be made: the writer then keeps no file.
using RowSource = std::function<bool(std::uint32_t row, std::uint8_t* out)>;

struct ColorEntry {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

// The palette that colour output reads, indexed by 8-bit level.
struct ColorTable {
    std::array<ColorEntry, 256> entries{};
};

struct ColorCacheEntry {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t level = 0;     // of the 256 steps of the tone curve, before any colour table
    std::int32_t computed = 0;  // non-zero: the colour is valid for the settings in force
};

// One entry per sample index (signed sample + 32768).
struct ColorCache {
    static constexpr std::size_t size = 65536;
    std::array<ColorCacheEntry, size> entries;
};

}  // namespace dozaru
