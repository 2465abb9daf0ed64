// A scan file's images as values in their physical units, for programs that
// analyse the values themselves instead of converting them into files (the
// Python module). The values are the ones "-heights" writes, before it
// rounds them to 32-bit floats.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/parallel.h"
#include "base/records.h"
#include "run/report.h"
#include "scan/scan_plan.h"

namespace dozaru {

struct ImageValues {
    ImagePlan plan;
    // The physical value of one 16-bit step: a 65536th of the Z scale, or 1
    // (raw 16-bit units) when the header gives none.
    double step = 1.0;
    // Picture order (top row first, the first stored row last), width x lines:
    // the samples as stored, 2-byte ones in raw16, 4-byte ones in raw32.
    std::vector<std::int16_t> raw16;
    std::vector<std::int32_t> raw32;
    // The samples in 16-bit units (a 4-byte sample divided by 65536) times step.
    std::vector<double> values;
};

struct ScanValues {
    std::string path;
    ScanPlan plan;
    // The header's "\key: value" lines in file order, the key without its
    // backslash, both as written (Latin-1 read as such, made UTF-8).
    std::vector<std::pair<std::string, std::string>> header_lines;
    std::vector<ImageValues> images;
};

// Reads path's header and every image's samples. A file that cannot be
// opened or that the run would refuse gives the warning a run gives; the
// plan's lesser warnings (no Z scale, a file cut short ...) are in
// plan.notices. Memory that cannot be had throws std::bad_alloc.
std::variant<ScanValues, FileWarning> read_scan_values(const std::string& path);

// The "\key: value" lines of a header's text: up to the header length the
// header gives, its end-of-list line or a Ctrl-Z, whichever comes first.
std::vector<std::pair<std::string, std::string>> header_lines(std::span<const std::uint8_t> bytes,
                                                              std::int64_t header_length);

// The record's facts of a read file as JSON text (the record's "input",
// "header" and "images", with the input's checksum): what a run's record
// would say of it before any correction or output.
std::string scan_facts_json(const ScanValues& scan);

// values (width x lines, picture order, physical units) corrected in place
// as the settings' level, align and mask words correct an image: the
// corrections see the rows in stored order, the first stored row being the
// picture's last. With an image's 16-bit values and its step (see
// ImageValues) the result is the same bits as "-heights" writes before it
// rounds them; values already in other units are corrected by the same
// definitions. Returns the mask's warning text when the mask has no level
// or align step to act on (the values are then only scaled), else empty.
std::string correct_values(std::span<double> values, std::int64_t width, std::int64_t lines, double step,
                           const ConversionSettings& settings, const Parallel& parallel = sequential());

}  // namespace dozaru
