// One scan file -> one or two RGB TIFF files beside it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine_state.h"
#include "records.h"
#include "report.h"
#include "large_buffer.h"
#include "render.h"
#include "scan_plan.h"

namespace dozaru {

// A file past its header and size checks, its memory taken and its facts in
// the ScanInfo: the rest of its conversion touches no shared state, so it
// can run on another thread.
struct PreparedScan {
    PreparedScan() = default;
    PreparedScan(const PreparedScan&) = delete;
    PreparedScan& operator=(const PreparedScan&) = delete;
    ~PreparedScan();

    std::string path;
    std::FILE* file = nullptr;
    bool owns_file = false;
    std::int64_t file_size = 0;
    ScanPlan plan;
    ConversionSettings settings;
    std::vector<LargeBuffer> samples;
    std::unique_ptr<Renderer> renderer;
    double last_z_ratio = -1.0;  // the z ratio of its last image
};

// Reads the header, checks the sizes, takes the memory and prints the
// progress line. None when the file is skipped (reported).
std::unique_ptr<PreparedScan> prepare_scan(std::FILE* file, bool owns_file, std::int64_t file_size,
                                           const std::string& path, const ConversionSettings& settings,
                                           bool thumbnail_wanted, ScanInfo& info, Reporter& reporter);
std::unique_ptr<PreparedScan> prepare_scan_file(const std::string& path, const ConversionSettings& settings,
                                                bool thumbnail_wanted, ScanInfo& info, Reporter& reporter);

// The names of the files the conversion writes.
std::vector<std::string> output_names(const PreparedScan& scan);

// Reads the samples, renders and writes the outputs (the TIFF's strips
// encoded on up to encode_threads threads). Returns the thumbnail when the
// preparation asked for one.
std::unique_ptr<Thumbnail> finish_scan(PreparedScan& scan, ColorCache& cache, double& last_z_ratio,
                                       const ColorTable& table, Reporter& reporter, int encode_threads);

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
