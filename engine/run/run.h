// The engine's entry: a word list in the shape of a command line.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/engine_state.h"
#include "run/options.h"
#include "base/records.h"
#include "run/report.h"

namespace dozaru {

// Longest name, folder pattern or entry path a run works with.
inline constexpr std::size_t max_working_name = 8191;

// What a run leaves its caller besides its reports.
struct RunResult {
    std::unique_ptr<Thumbnail> thumbnail;  // of the first file that got past the size checks
    // Reports that failed (FileReport::failed): an input refused or not
    // fully written, a colour table unread, a summary or record lost.
    int failures = 0;
};

// Applies the option words from left to right and converts every named file
// and folder entry with the settings then in force. Word 0 is skipped.
// Returns the Thumbnail of the first file that got past the size checks.
std::unique_ptr<Thumbnail> run_conversion(int count, const char* const* words, ScanInfo& info,
                                          Reporter& reporter, EngineState& state);

std::unique_ptr<Thumbnail> run_conversion(const OptionList& options, ScanInfo& info,
                                          Reporter& reporter, EngineState& state);

// The same run, with what its caller's exit status is made from. listed,
// beside options.words (or empty): the names read from a list of names,
// which are treated as a folder's entries (a file that is plainly no scan
// is passed over, not failed).
RunResult run_words(const OptionList& options, ScanInfo& info, Reporter& reporter, EngineState& state,
                    const std::vector<bool>& listed = {});

}  // namespace dozaru
