// The colour palette: named ramps and numbered tables from "color.par".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/engine_state.h"
#include "base/records.h"
#include "run/report.h"

namespace dozaru {

// Fills all 256 entries with the ramp, its components placed by the channel
// order (1 to 6; any other order places them as 1 does).
void make_color_ramp(int channel_order, ColorTable& table);

// The colour maps beside the ramps: three perceptually uniform maps as
// plotting programs ship them, and the classic height map of black, brown,
// gold and white.
enum class ColorMap { viridis, inferno, cividis, gold };

// The map of that name ("viridis", "inferno", "cividis", "gold"; any case), or none.
std::optional<ColorMap> find_color_map(std::string_view name);

// Fills all 256 entries with the map. A channel order plays no part: the
// maps are defined in their own colours.
void make_color_map(ColorMap map, ColorTable& table);

struct ColorTableRead {
    bool found = false;
    std::string reason;  // why not: the system's reason, or the table's absence
};

// Where "color.par" is looked for, in this order: the current folder, the
// user's configuration folder ($XDG_CONFIG_HOME/dozaru, or ~/.config/dozaru),
// the installed sample tables.
std::vector<std::string> standard_color_table_folders();

// The colour-table file of a folder; the current folder's keeps its plain
// name ("color.par"), as messages give it.
std::string color_table_in(const std::string& folder);

// The colour-table file of the first folder that holds one as a regular
// file; none when no folder does.
std::optional<std::string> find_color_table(const std::vector<std::string>& folders);

// What a colour-table file's text holds of one table: no line names it; a
// line names it but no colour lines follow; its colours.
enum class ColorTableFound { absent, without_colours, loaded };

// Reads table "Color Table <number>" of a colour-table file's text into the
// palette, its components placed by the channel order. Only a loaded table
// changes the palette, and a colour line with fewer than three numbers
// leaves the rest of its entry as the palette had it.
ColorTableFound parse_color_table(std::span<const std::uint8_t> text, int table_number, int channel_order,
                                  ColorTable& table);

// Every table numbered first to last that the text names, in number order,
// as loading them one after the other into start would leave the palette
// (a table without colour lines holds the one before it): a list of the
// file's tables from one read.
std::vector<std::pair<int, ColorTable>> color_tables_in(std::span<const std::uint8_t> text, int channel_order,
                                                        int first, int last, const ColorTable& start);

// Reads table "Color Table <number>" of the file into the palette and tells
// the report what it did. When the table cannot be read the palette is left as it was.
// Only a regular file is read, so a FIFO or a device never stalls a run.
ColorTableRead load_color_table(int table_number, int channel_order, const std::string& file_name,
                                FileReport& report, ColorTable& table);

}  // namespace dozaru
