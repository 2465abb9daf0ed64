#include "outputs/heights_writer.h"

#include <tiffio.h>

namespace dozaru {

WriteResult write_heights(const std::string& file_name, std::uint32_t width, std::uint32_t height,
                          const RowSource& rows, int compress, const OutputTags& tags) {
    if (width == 0 || height == 0) return write_failure(WriteKind::nothing_to_write, "no heights to write");
    // One grey channel of 32-bit floats; without a predictor, which not every
    // reader of float samples knows.
    const PixelLayout floats{1, 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_MINISBLACK, false};
    return tiff_write_rows(file_name, floats, width, height, compress, 1, rows, &tags);
}

}  // namespace dozaru
