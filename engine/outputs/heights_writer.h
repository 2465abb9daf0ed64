// An image's heights -> a single-channel 32-bit float TIFF, for programs
// that measure on the values themselves.
#pragma once

#include <cstdint>
#include <string>

#include "scan/calibration.h"
#include "base/records.h"
#include "outputs/tiff_writer.h"

namespace dozaru {

// Writes the whole file and only then puts it in place under its name, as
// every output is; the reason comes back when it cannot be written.
// compress asks for LZW (without a predictor, which not every reader of
// float samples knows).
// rows makes row y (top row 0) of width 32-bit floats.
WriteResult write_heights(const std::string& file_name, std::uint32_t width, std::uint32_t height,
                          const RowSource& rows, int compress, const OutputTags& tags);

}  // namespace dozaru
