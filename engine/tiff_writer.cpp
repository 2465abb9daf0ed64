#include "tiff_writer.h"

#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace dozaru {
namespace {

// What went wrong while libtiff worked on one file: the first message, and
// the system's error of the call that failed, when there was one.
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
    return 1;  // handled: nothing goes to standard error
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

TiffWrite failure(std::string reason) { return TiffWrite{false, std::move(reason)}; }

std::string reason_of(const Diagnosis& diagnosis, const char* otherwise) {
    // The system's words for a full disk or a file size limit say more than
    // the library's account of the write that failed.
    if (diagnosis.error == ENOSPC || diagnosis.error == EFBIG || diagnosis.error == EDQUOT ||
        diagnosis.error == EIO || diagnosis.error == EROFS)
        return std::strerror(diagnosis.error);
    if (!diagnosis.message.empty()) return diagnosis.message;
    return otherwise;
}

}  // namespace

TiffWrite tiff_write(const std::string& file_name, const ImageDesc& image, int compress) {
    return tiff_write(file_name, image, compress, 1);
}

TiffWrite tiff_write(const std::string& file_name, const ImageDesc& image, int compress, int threads) {
    if (image.bytes_per_pixel != 3)
        return failure("can't write " + std::to_string(image.bytes_per_pixel) + " byte per pixel Pic");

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
    // The library closes the descriptor with the file.
    output.release_descriptor();
    const auto width = static_cast<std::uint32_t>(image.width);
    const auto height = static_cast<std::uint32_t>(image.height);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compress ? COMPRESSION_LZW : COMPRESSION_NONE);
    // The library takes the predictor only once LZW is selected.
    if (compress) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);

    bool written = false;
    std::string problem;
    const std::int64_t row_bytes = std::int64_t{image.width} * 3;
    if (TIFFScanlineSize(tif) != row_bytes) {
        problem = "Mismatch with library's expected scanline size";
    } else {
        // The library's own default, asked for with -1: as many rows as fit in 8 KiB.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, static_cast<std::uint32_t>(-1)));
        // The predictor works on the row in place: the caller's pixels are
        // only ever copied, never handed to the library.
        std::unique_ptr<std::uint8_t[]> scanline(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(row_bytes)]);
        if (!scanline) {
            problem = "Can't allocate scanline buffer";
        } else {
            written = true;
            for (std::uint32_t row = 0; row < height; ++row) {
                std::memcpy(scanline.get(), image.pixels + row * row_bytes, static_cast<std::size_t>(row_bytes));
                // The first failure has the cause; the rest would fail alike.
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
