// A scan file's pictures made in memory, exactly as a run with the same words
// would write them, with nothing written: what the window shows while its
// settings change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/engine_state.h"
#include "base/records.h"
#include "run/report.h"

namespace dozaru {

struct ScanPreview {
    std::string path;
    // Every image of the file by name ("Image N" for one without), in file
    // order, whichever of them the words chose.
    std::vector<std::string> channels;
    // As the run would write them: one picture, or one per image when split.
    std::vector<RgbImage> pictures;
    // With a figure asked for, each picture's figure as its PNG would hold it.
    std::vector<RgbImage> figures;
};

// Applies the option words as run_conversion does and makes the first named
// file's pictures (and figures) in memory; a folder's first scan file stands
// for the folder. Writes nothing and makes no folder; "-update" and
// "-shard" do not apply. The file's facts go into info; its warnings to the
// reporter. None when the file could not be made.
std::unique_ptr<ScanPreview> run_preview(const OptionList& options, ScanInfo& info, Reporter& reporter,
                                         EngineState& state);

}  // namespace dozaru
