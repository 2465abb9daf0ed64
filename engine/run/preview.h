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
    std::uint32_t largest_side = 0;  // asked for: see run_preview
    std::string path;
    // Every image of the file by name ("Image N" for one without), in file
    // order, whichever of them the words chose.
    std::vector<std::string> channels;
    // As the run would write them: one picture, or one per image when split.
    std::vector<RgbImage> pictures;
    // With a figure asked for, each picture's figure as its PNG would hold it.
    std::vector<RgbImage> figures;
    // Each picture and figure image is kept shrunk by this whole factor (1:
    // as written), so that a preview takes no more than a screen's worth.
    std::uint32_t shrunk_by = 1;
};

// Applies the option words as run_conversion does and makes the first named
// file's pictures (and figures) in memory; a folder's first scan file stands
// for the folder. Writes nothing and makes no folder; "-update" and
// "-shard" do not apply. The file's facts go into info; its warnings to the
// reporter. None when the file could not be made. With largest_side above 0,
// an image with a longer side is kept shrunk by the least whole factor that
// brings it within it, each pixel the mean of the block it stands for; the
// files a run writes are never shrunk.
std::unique_ptr<ScanPreview> run_preview(const OptionList& options, ScanInfo& info, Reporter& reporter,
                                         EngineState& state, std::uint32_t largest_side = 0);

}  // namespace dozaru
