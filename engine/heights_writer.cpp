#include "heights_writer.h"

#include <tiffio.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "output_file.h"
#include "tiff_diagnosis.h"

namespace dozaru {
namespace {

TiffWrite failure(std::string reason) { return TiffWrite{false, std::move(reason)}; }

}  // namespace

TiffWrite write_heights(const std::string& file_name, const HeightsImage& heights, int compress,
                        const OutputTags& tags) {
    if (heights.width <= 0 || heights.height <= 0 || heights.values == nullptr) return failure("no heights to write");

    OutputFile output;
    std::string reason;
    if (!output.open(file_name, reason)) return failure(reason);

    TiffDiagnosis diagnosis;
    TIFFOpenOptions* options = diagnosing_options(diagnosis);
    TIFF* tif = nullptr;
    if (options != nullptr) {
        tif = TIFFFdOpenExt(output.descriptor(), file_name.c_str(), "w", options);
        TIFFOpenOptionsFree(options);
    }
    if (tif == nullptr) return failure(reason_of(diagnosis, "cannot start a TIFF file"));
    output.release_descriptor();

    const auto width = static_cast<std::uint32_t>(heights.width);
    const auto height = static_cast<std::uint32_t>(heights.height);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compress ? COMPRESSION_LZW : COMPRESSION_NONE);
    set_output_tags(tif, tags);

    bool written = false;
    std::string problem;
    const std::int64_t row_bytes = std::int64_t{heights.width} * 4;
    if (TIFFScanlineSize64(tif) != static_cast<std::uint64_t>(row_bytes)) {
        problem = "Mismatch with library's expected scanline size";
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, static_cast<std::uint32_t>(-1)));
        // The library may change the row it is handed: only a copy goes.
        std::unique_ptr<float[]> scanline(new (std::nothrow) float[static_cast<std::size_t>(width)]);
        if (!scanline) {
            problem = "Can't allocate scanline buffer";
        } else {
            written = true;
            for (std::uint32_t row = 0; row < height; ++row) {
                std::memcpy(scanline.get(), heights.values + std::size_t{row} * width, static_cast<std::size_t>(row_bytes));
                if (TIFFWriteScanline(tif, scanline.get(), row, 0) < 0) {
                    written = false;
                    break;
                }
            }
            if (written && !TIFFFlush(tif)) written = false;
        }
    }
    TIFFClose(tif);
    if (!written) return failure(problem.empty() ? reason_of(diagnosis, "the TIFF could not be written") : problem);
    if (!output.commit(reason)) return failure(reason);
    return TiffWrite{true, {}};
}

}  // namespace dozaru
