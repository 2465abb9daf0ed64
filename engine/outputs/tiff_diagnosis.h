// libtiff's messages about one file kept with it instead of printed, so that
// a failed write can say why through the engine's own failure vocabulary.
#pragma once

#include <tiffio.h>

#include <string>

#include "outputs/write_result.h"

namespace dozaru {

// The first of libtiff's messages about a file, and the system's error at
// that moment.
struct TiffDiagnosis {
    int error = 0;
    std::string message;
};

// Open options whose error handler fills diagnosis and whose warnings are
// dropped; the caller frees them with TIFFOpenOptionsFree. None when the
// library has no memory for them.
TIFFOpenOptions* diagnosing_options(TiffDiagnosis& diagnosis);

// Why the write failed: the system's words for a full disk, a size limit or
// a refused write, else the library's message, else otherwise.
WriteResult failure_of(const TiffDiagnosis& diagnosis, const char* otherwise);

}  // namespace dozaru
