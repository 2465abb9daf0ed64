// The colour palette: named ramps and numbered tables from "color.par".
#pragma once

#include <string>

#include "engine_state.h"
#include "records.h"
#include "report.h"

namespace dozaru {

// Fills all 256 entries with the ramp, its components placed by the channel
// order (1 to 6; any other order places them as 1 does).
void make_color_ramp(int channel_order, ColorTable& table = default_engine_state().color_table);

// Reads table "Color Table <number>" of the file into the palette. What went
// wrong shows only in the printed lines; the palette is left as it was then.
void load_color_table(int table_number, int channel_order, const std::string& file_name,
                      Reporter& reporter = default_reporter(),
                      ColorTable& table = default_engine_state().color_table);

}  // namespace dozaru
