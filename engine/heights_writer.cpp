#include "heights_writer.h"

#include <tiffio.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "output_file.h"

namespace dozaru {
namespace {

// The first of libtiff's messages about this file, and the system's error
// at that moment.
struct Diagnosis {
    int error = 0;
    std::string message;
};

int keep_error(TIFF*, void* user_data, const char* module, const char* format, va_list arguments) {
    auto& diagnosis = *static_cast<Diagnosis*>(user_data);
    const int error = errno;
    if (diagnosis.message.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        diagnosis.message = module != nullptr && *module != '\0' ? std::string(module) + ": " + text : text;
        diagnosis.error = error;
    }
    return 1;
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

std::string reason_of(const Diagnosis& diagnosis, const char* otherwise) {
    // A full disk or a size limit says more than the library's account.
    if (diagnosis.error == ENOSPC || diagnosis.error == EFBIG || diagnosis.error == EDQUOT ||
        diagnosis.error == EIO || diagnosis.error == EROFS)
        return std::strerror(diagnosis.error);
    if (!diagnosis.message.empty()) return diagnosis.message;
    return otherwise;
}

TiffWrite failure(std::string reason) { return TiffWrite{false, std::move(reason)}; }

}  // namespace

TiffWrite write_heights(const std::string& file_name, const HeightsImage& heights, int compress,
                        const OutputTags& tags) {
    if (heights.width <= 0 || heights.height <= 0 || heights.values == nullptr) return failure("no heights to write");

    OutputFile output;
    std::string reason;
    if (!output.open(file_name, reason)) return failure(reason);

    Diagnosis diagnosis;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFF* tif = nullptr;
    if (options != nullptr) {
        TIFFOpenOptionsSetErrorHandlerExtR(options, keep_error, &diagnosis);
        TIFFOpenOptionsSetWarningHandlerExtR(options, ignore_warning, nullptr);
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
