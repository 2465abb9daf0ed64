// One scan file -> its TIFF files beside it: the file edge around the header
// scan, the plan and the renderer. A conversion has two stages: the header,
// its checks and the progress line, in run order; then the samples, the
// pictures and the writing, on any thread.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/engine_state.h"
#include "run/preview.h"
#include "base/records.h"
#include "picture/render.h"
#include "run/report.h"
#include "scan/scan_plan.h"
#include "outputs/scan_record.h"
#include "outputs/output_plan.h"

namespace dozaru {

// A file past its header and size checks, its memory taken and its facts in
// the ScanInfo: the rest of its conversion touches no shared state.
struct ScanJob {
    ScanJob() = default;
    ScanJob(const ScanJob&) = delete;
    ScanJob& operator=(const ScanJob&) = delete;
    ~ScanJob();

    std::string path;
    // What the outputs are named after: the path, or its place in the
    // output folder.
    std::string output_base;
    int fd = -1;
    std::int64_t file_size = 0;
    std::int64_t bytes_held = 0;  // the file's first bytes, in buffers->file
    bool whole_file = false;      // every byte of the file is held
    ConversionSettings settings;
    ScanPlan plan;
    std::unique_ptr<RenderBuffers> buffers;
    std::unique_ptr<Thumbnail> thumbnail;  // when one was wanted
    // For the file's record: when its conversion began, and its header's own facts.
    std::chrono::steady_clock::time_point started;
    std::optional<HeaderRecord> header;
    bool record_kept = false;  // its record goes into its report (ConversionLimits::records_kept)
};

// The header's own facts for the record, not the run's ScanInfo, which
// keeps values of earlier files where this one has none.
HeaderRecord header_record(const ScanPlan& plan);

// What the record tells of plan image k (index k + 1), before any
// correction or picture.
ImageRecord image_record(const ImagePlan& image, std::size_t k);

// A path's last part, as the progress facts name the file.
std::string info_file_name(const std::string& path);

// The first stage: opens path, reads its header (and all of a small file)
// with one read, plans it, takes the memory and tells the progress line.
// None when the file is refused: the report then holds why, and its
// outcome. buffers are the ones to work in.
// Met in a folder (in_folder), a force-curve file and a file without a
// single header key are passed over with a lesser warning instead of
// failing; a file without the chosen channels always is.
std::unique_ptr<ScanJob> open_scan(const std::string& path, const ConversionSettings& settings, bool thumbnail_wanted,
                                   std::unique_ptr<RenderBuffers> buffers, const ConversionLimits& limits,
                                   ScanInfo& info, FileReport& report, bool in_folder = false);

// The plan of the file whose first bytes (all of them, or at least the
// header) are header_bytes, with its lesser warnings told, and its refusal
// when it has one (told, without an outcome yet): a force-curve file or one
// without a header key met in a folder (in_folder) with a lesser warning,
// any other as a failure.
ScanPlan read_scan_plan(std::span<const std::uint8_t> header_bytes, std::int64_t file_size, const std::string& path,
                        ScanInfo& info, FileReport& report, bool in_folder);

// How many images a conversion with these settings would make of the open
// file (its chosen channels kept), from its first bytes alone, telling
// nothing: "-update" must know the outputs before it decides. None when the
// file would be refused or passed over.
// force: what the file's curves add to its outputs, when not null.
std::optional<std::size_t> images_to_convert(int fd, std::int64_t file_size, const std::string& path,
                                             const ConversionSettings& settings, ForceOutputs* force = nullptr);

// Puts a planned file's facts in the ScanInfo and tells its progress line.
void announce_scan(const ScanPlan& plan, const std::string& path, ScanInfo& info, FileReport& report);

// The second stage: reads the samples, renders and writes every output (the
// corrections and a compressed TIFF's strips on up to encode_threads
// threads), and finishes the report with what was written and the outcome.
// The buffers stay in the job for the next file.
void convert_scan(ScanJob& job, Palette& palette, const ColorTable& table, int encode_threads, FileReport& report);

// The second stage in memory: renders the file's pictures (and figures) into
// the preview instead of writing them. chosen: the channels the words chose
// (the job's plan still holds every image, which the preview lists). No
// pictures, with a lesser warning, when none of the chosen channels is in
// the file.
void preview_scan(ScanJob& job, const std::vector<std::string>& chosen, Palette& palette, const ColorTable& table,
                  int threads, FileReport& report, ScanPreview& preview);

// The first pass of "-autorange=shared" over an opened file: its values
// corrected as the conversion will correct them, nothing drawn or written;
// found gets each image's own auto range in its unit, under its
// shared_range_key.
void measure_auto_ranges(ScanJob& job, int threads,
                         const std::function<void(const std::string& key, double low, double high)>& found);

// A file refused before its conversion began (no job), its report finished:
// with -json and record, its record (what the report tells) is written as
// NAME.json and added to the report's outputs; with kept and record, its
// text goes into the report.
void record_refusal(FileReport& report, const std::string& output_base, const ConversionSettings& settings,
                    std::chrono::steady_clock::time_point started, bool record, bool kept = false);

// Both stages for one file, on the calling thread, with the state's colour
// table and limits, its report then delivered to the reporter. Returns the
// Thumbnail when one was wanted and the file got past its checks.
std::unique_ptr<Thumbnail> convert_scan_file(const std::string& path, const ConversionSettings& settings,
                                             bool thumbnail_wanted, ScanInfo& info, Reporter& reporter,
                                             const EngineState& state);

}  // namespace dozaru
