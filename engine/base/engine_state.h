// The state that outlives a single file and a single run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/records.h"

namespace dozaru {

// What a conversion may hold: files up to whole_file_limit bytes are read
// whole, in one read; larger ones a row at a time as their pictures are
// written.
struct ConversionLimits {
    std::int64_t whole_file_limit = std::int64_t{256} << 20;
    int threads = 1;  // at most this many threads work on one file
    // Each input's record is made and its text kept in its report
    // (FileReport::record), whether or not -json writes it: for a caller
    // that reads the records instead of the files.
    bool records_kept = false;
};

struct EngineState {
    // Filled by colour words, read by the tone map; all black at start.
    ColorTable color_table{};
    // Folders searched in this order for "color.par"; empty: the current
    // folder only.
    std::vector<std::string> color_table_folders;
    ConversionLimits limits;
};

}  // namespace dozaru
