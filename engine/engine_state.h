// The state that outlives a single file and a single run.
#pragma once

#include <string>
#include <vector>

#include "records.h"

namespace dozaru {

struct EngineState {
    // z ratio of the last file that passed the size checks; -1 at start.
    double last_z_ratio = -1.0;
    // Filled by colour words, read by the tone map; all black at start.
    ColorTable color_table{};
    // Folders searched in this order for "color.par"; empty: the current
    // folder only.
    std::vector<std::string> color_table_folders;
};

// The one instance a program uses unless it hands the engine its own.
EngineState& default_engine_state();

}  // namespace dozaru
