// Files of other families (Gwyddion, Nanonis, Igor, JPK, NT-MDT, WSxM):
// read whole into the scan model, then planned as images of 4-byte samples
// held in memory, so that every word converts them as it converts the
// scans of its own family.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/large_buffer.h"
#include "formats/scan_model.h"
#include "run/report.h"
#include "scan/scan_plan.h"

namespace dozaru {

// The plan of a model whose images are then in samples (reserved here), and
// how many bytes they take. Each image's values are centred on its middle
// value and spread over the 4-byte range, so the plain picture shows the
// image's whole range and the values keep 2^-32 of it; lengths are in nm
// and other units take the prefix that suits their size. False when there
// is not enough memory.
bool plan_model(const ScanModel& model, ScanPlan& plan, LargeBuffer& samples, std::int64_t& bytes);

// The plan's facts into the info panel's ScanInfo.
void note_model_info(const ScanPlan& plan, ScanInfo& info);

// The one-line warning of a file of a known family that cannot be read.
FileWarning format_warning(const FormatRefusal& refusal, const std::string& path);

// The plan of a file of another family whose whole bytes are given,
// without samples: for "-update", which only counts the images. The
// refusal's warning when it cannot be read.
ScanPlan plan_other_file(ScanFormat format, std::span<const std::uint8_t> bytes, const std::string& path,
                         std::optional<FileWarning>* refusal = nullptr);

}  // namespace dozaru
