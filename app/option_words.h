// The main window's plain logic: its settings and the one table that binds
// each of them to its key, its control and its word; the words a run gets
// from them, the checks of its fields and the info texts. No widgets here,
// so all of it can be exercised without a display.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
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
    // The colour scale's ends in each channel's unit ("-zrange=LOW:HIGH"),
    // and one auto range a channel for every file of a run.
    bool z_limits = false;
    double z_low = 0.0;
    double z_high = 20.0;
    bool autorange_shared = false;
    // Scars mended before levelling, beyond this many median row differences.
    bool scars = false;
    double scars_threshold = 3.0;
    // Output for measuring programs, off by default for the same reason: the
    // pixel size in each TIFF, and a float heights TIFF beside each picture.
    bool scale = false;
    bool heights = false;
    // A figure beside each picture, in this format; empty for none.
    std::string figure;
    // Laid out for a page: its width, its text, the most panels a row (0:
    // as many as keep each 40 mm wide) and letters on the panels.
    bool figure_page = false;
    double figure_width_mm = 85.0;
    double figure_font_points = 7.0;
    int figure_columns = 0;
    bool figure_letters = false;
    // Young's modulus of force curves: the tip as "-modulus=" takes it
    // ("sphere:20", "cone:35"; empty: the one the header records) and the
    // sample's Poisson ratio.
    bool modulus = false;
    std::string modulus_tip;
    double poisson = 0.5;
    // Where the outputs go; empty: beside their inputs.
    std::string out_dir;
    // The channel written and previewed, as "-channel=" takes it: a name
    // (matched in any case, so it carries over to other files) or a
    // position from 1. Empty: every image. Chosen beside the preview, so it
    // has no row of its own.
    std::string channel;

    bool operator==(const WindowSettings&) const = default;
};

struct IntegerRange {
    int minimum;
    int maximum;
};

// How a setting's text field is checked beyond being a number.
enum class FieldCheck {
    engine,      // the word the field would send goes through the engine's reader
    number_only,  // any number: the Z-Range has always taken zero and negatives
    text          // a text the engine's reader checks in the row's word; empty is taken
};

// A member of WindowSettings, of one of the four kinds the fields hold.
using SettingMember = std::variant<bool WindowSettings::*, int WindowSettings::*, double WindowSettings::*,
                                   std::string WindowSettings::*>;

// One setting of the window, top to bottom as the window shows them: the
// key it is kept under in dozaru.conf, the member it is read into, the
// control that shows it (by object name), the word it sends and where that
// word goes. Reading, writing, loading, saving, the controls' signals, the
// tab order, the field checks and the run's words all come from these rows.
struct SettingRow {
    const char* key;
    SettingMember member;
    const char* control;
    // A check box that turns the choice on; off, the member is empty.
    const char* toggle = nullptr;
    // The option word of the member's value, as a format ("-brightness=%d"):
    // the engine checks this word, and a list offers the choices of the
    // engine's row for it. None for a member that sends no value of its own.
    const char* word = nullptr;
    FieldCheck check = FieldCheck::engine;
    // The window's own limits for a whole number, narrower than the engine's
    // on purpose; none: the engine's row gives them.
    std::optional<IntegerRange> limits = std::nullopt;
    // A whole number out of range is still taken, after its message, when
    // the read shows messages.
    bool keeps_refused = true;
    // What a list's "none" is kept as in dozaru.conf; older sessions kept
    // "true" for the first method.
    const char* stored_none = "";
    // The row's place among the run's words, from 1 (0: it sends through
    // another row's word), and that word for the settings ("" for none).
    int place = 0;
    std::string (*send)(const WindowSettings&) = nullptr;
    // What a refused number's message asks for, where the engine's row
    // speaks of a whole word ("-figure=" parts); none: the engine's words.
    const char* expected = nullptr;
};

// The rows, top to bottom.
std::span<const SettingRow> setting_rows();

// The rows in the order the fields are read: the window's first fields in
// their long-standing order, the later ones after them. A read that stops
// at a failing field leaves the members after it as they were, so the
// order decides which message a user sees and what is kept.
std::vector<const SettingRow*> rows_in_reading_order();

// The row bound to a control, or none.
const SettingRow* setting_row(std::string_view control);

// A colour choice of the list as the words name it: "bw" for "Black &
// White", a ramp or map by its label ("Orange").
std::string color_word_name(std::string_view label);

// The word a row's field would send with this value ("-brightness=150").
std::string row_word(const SettingRow& row, int value);
std::string row_word(const SettingRow& row, double value);

// Why a row's field refuses a value that parses, as the message the window
// shows; none when the value is taken.
std::optional<std::string> refusal(const SettingRow& row, int value);
std::optional<std::string> refusal(const SettingRow& row, double value);
std::optional<std::string> refusal(const SettingRow& row, const std::string& value);

// The range a whole-number row takes, for its message and its arrows.
IntegerRange integer_range(const SettingRow& row);

// The values a list row offers, in the engine's order, as the words name
// them: the engine row's choices ("plane", "poly2" ...), the figure's formats.
std::vector<std::string> row_choices(const SettingRow& row);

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

// "dozaru.exe", the rows' words in their places (six option words, then the
// pre-pass, measuring, figure and output words that are on), the channel's
// word when one is chosen, then the names, unchanged.
OptionList option_words(const WindowSettings& settings, const std::vector<std::string>& names);

// One entry of the Channel list: what it shows and the value it stands for
// (WindowSettings::channel).
struct ChannelChoice {
    std::string label;
    std::string value;
    bool operator==(const ChannelChoice&) const = default;
};

// The value that chooses image `position` (from 1) of a file, named as the
// preview names it ("Image N" for one without a name): the name itself when
// the engine can match it as sent, else the position, which holds for this
// file only.
std::string channel_value(const std::string& name, std::size_t position);

// Whether a kept channel value is one the run takes.
bool channel_value_usable(const std::string& value);

// The Channel list for a file's images and the channel chosen: "All" first,
// each name once (choosing it takes every image of that name, as the run
// does), and a chosen channel the file lacks last.
std::vector<ChannelChoice> channel_choices(const std::vector<std::string>& channels, const std::string& chosen);

// The eight texts of the Image Info panel.
struct InfoTexts {
    std::string samples;
    std::string scan_rate;
    std::string scan_size;
    std::string setpoint;
    std::string z_scale;
    std::string file_name;
    std::string note;
    // "Double image: Yes" or "No"; "Images: N" for a file of more than two.
    std::string double_image;
};
InfoTexts info_texts(const ScanInfo& info);

}  // namespace dozaru::app
