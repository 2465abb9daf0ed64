// One scan file -> one or two RGB TIFF files beside it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "engine_state.h"
#include "records.h"
#include "report.h"
#include "scan_plan.h"

namespace dozaru {

// Converts the scan file at path. Returns the Thumbnail when one was wanted
// and the file got past the size checks; none otherwise.
std::unique_ptr<Thumbnail> convert_scan_file(const std::string& path, ColorCache& cache,
                                             const ConversionSettings& settings,
                                             bool thumbnail_wanted, ScanInfo& info,
                                             Reporter& reporter, EngineState& state);

// The same from an already open stream of file_size bytes; path names the
// outputs and appears in the messages.
std::unique_ptr<Thumbnail> convert_scan_stream(std::FILE* file, std::int64_t file_size,
                                               const std::string& path, ColorCache& cache,
                                               const ConversionSettings& settings,
                                               bool thumbnail_wanted, ScanInfo& info,
                                               Reporter& reporter, EngineState& state);

}  // namespace dozaru
