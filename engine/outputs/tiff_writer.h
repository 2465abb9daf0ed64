// One image -> one TIFF file, through libtiff.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/records.h"
#include "outputs/write_result.h"

namespace dozaru {

struct OutputTags;

// What each pixel of a file holds: by default 8-bit RGB.
struct PixelLayout {
    std::uint16_t samples_per_pixel = 3;
    std::uint16_t bits_per_sample = 8;
    std::uint16_t sample_format = 1;  // SAMPLEFORMAT_UINT; 3 for IEEE floating point
    std::uint16_t photometric = 2;    // PHOTOMETRIC_RGB; 1 for one grey channel
    bool predictor = true;            // horizontal differencing with LZW
    std::uint32_t bytes_per_pixel() const { return std::uint32_t{samples_per_pixel} * bits_per_sample / 8; }
};

// Writes a picture whose rows (width x bytes_per_pixel() bytes each) are
// made as they are written, so that the whole picture is never in memory,
// and only then puts the file in place under its name: a failed write leaves
// an earlier file of that name untouched, and an earlier file the user may
// not write is not replaced. A replaced file keeps its permission bits. A
// picture too large for a classic TIFF is written as BigTIFF. A compressed
// file's strips are encoded on up to threads threads (rows is then called
// from several at once); the file is byte for byte the one written on one.
// A row that rows cannot make (it returns false) fails the write as
// rows_failed: the temporary goes, an earlier file stays.
// With tags, a file also carries them (Software, and the physical scale
// when known); without, it holds exactly the picture's own tags.
WriteResult tiff_write_rows(const std::string& file_name, const PixelLayout& layout, std::uint32_t width,
                            std::uint32_t height, int compress, int threads, const RowSource& rows,
                            const OutputTags* tags = nullptr);

}  // namespace dozaru
