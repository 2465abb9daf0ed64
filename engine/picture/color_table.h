// The colour palette: named ramps and numbered tables from "color.par".
#pragma once

#include <optional>
#include <string>
#include <vector>
#include <string_view>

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

// Reads table "Color Table <number>" of the file into the palette and prints
// what it did. When the table cannot be read the palette is left as it was.
// Only a regular file is read, so a FIFO or a device never stalls a run.
ColorTableRead load_color_table(int table_number, int channel_order, const std::string& file_name,
                                Reporter& reporter, ColorTable& table);

}  // namespace dozaru
