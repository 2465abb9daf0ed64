// The main window's plain logic: its settings, the words a run gets from them,
// the checks of its fields and the info texts. No widgets here, so all of it
// can be exercised without a display.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"

namespace dozaru::app {

// The colour choices of the window, in the order the combo box lists them.
inline constexpr const char* color_choices[] = {
    "Black & White", "Red", "Orange", "Green", "Teal", "Blue", "Purple", "Viridis", "Inferno", "Cividis", "Gold",
    "Color Table",
};

// The members that the window's fields are bound to, with the values the
// window starts from.
struct WindowSettings {
    int brightness = 50;
    std::string color_choice = "Orange";
    int color_table_number = 1;
    bool split = false;
    bool ignore_z_range = true;
    double z_range = 100.0;  // nanometres
    int color_offset = 0;
    bool compress = true;
    // Pre-pass on the samples; off by default, so a window that leaves them
    // off sends the same words as before they existed. A method by its name
    // ("plane", "poly2" ...); empty for none.
    std::string level;
    std::string align;
    bool mask = false;
    double mask_deviations = 1.0;  // features beyond this many standard deviations
    bool autorange = false;
    double autorange_percent = 0.5;  // clipped at each end
    // Output for measuring programs, off by default for the same reason: the
    // pixel size in each TIFF, and a float heights TIFF beside each picture.
    bool scale = false;
    bool heights = false;
    // A figure beside each picture, in this format; empty for none.
    std::string figure;
    // Where the outputs go; empty: beside their inputs.
    std::string out_dir;

    bool operator==(const WindowSettings&) const = default;
};

struct IntegerRange {
    int minimum;
    int maximum;
};
inline constexpr IntegerRange brightness_range{0, 100};
// Tables are numbered from 1: a 0 would be read as no table at all.
inline constexpr IntegerRange color_table_range{1, 20};
inline constexpr IntegerRange color_offset_range{-32768, 32767};
inline constexpr IntegerRange z_range_spin_range{0, 32767};

// The choices of the levelling and row alignment lists, "" for none, and
// of the figure's format, as the command line names them.
inline constexpr const char* level_choices[] = {"", "plane", "poly2", "poly3"};
inline constexpr const char* align_choices[] = {"", "median", "mdiff", "poly1", "poly2", "poly3"};
inline constexpr const char* figure_formats[] = {"png", "pdf", "svg", "tif"};

// The auto range's percentile: at least 0 and below 50, as the engine takes it.
inline constexpr double autorange_percent_limit = 50.0;
bool autorange_percent_allowed(double percent);

// Only this many characters of a field take part in its check.
inline constexpr std::size_t field_read_limit = 31;
// Room for one formatted option word.
inline constexpr std::size_t max_option_word = 63;

// A decimal integer with blanks or tabs around it; anything else is none.
// Values beyond 32 bits saturate, so the range check reports them.
std::optional<int> parse_integer_field(std::string_view text);

// A decimal number (optional sign, digits with an optional point, optional
// exponent) with blanks or tabs around it, read in the C locale. None when the
// text is no number, overflows, or would not fit in its option word.
std::optional<double> parse_z_range_field(std::string_view text);

// The shortest general form with up to 15 significant digits: 100.0 -> "100".
std::string format_z_range(double z_range);

// A mask's standard deviations: above 0 and finite, as the engine takes them.
bool mask_deviations_allowed(double deviations);

// "dozaru.exe", six option words, the pre-pass, measuring, figure and output
// words that are on, then the names, unchanged.
OptionList option_words(const WindowSettings& settings, const std::vector<std::string>& names);

// The eight texts of the Image Info panel.
struct InfoTexts {
    std::string samples;
    std::string scan_rate;
    std::string scan_size;
    std::string setpoint;
    std::string z_scale;
    std::string file_name;
    std::string note;
    std::string double_image;
};
InfoTexts info_texts(const ScanInfo& info);

}  // namespace dozaru::app
