// The colour palette: named ramps and numbered tables from "color.par".
#pragma once

#include <string>

#include "engine_state.h"
#include "records.h"
#include "report.h"

namespace dozaru {

// Fills all 256 entries with the ramp, its components placed by the channel
// order (1 to 6; any other order places them as 1 does).
void make_color_ramp(int channel_order, ColorTable& table);

struct ColorTableRead {
    bool found = false;
    std::string reason;  // why not: the system's reason, or the table's absence
};

// Reads table "Color Table <number>" of the file into the palette and prints
// what it did. When the table cannot be read the palette is left as it was.
// Only a regular file is read, so a FIFO or a device never stalls a run.
ColorTableRead load_color_table(int table_number, int channel_order, const std::string& file_name,
                                Reporter& reporter, ColorTable& table);

}  // namespace dozaru
