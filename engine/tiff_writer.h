// One RGB image -> one TIFF file, through libtiff.
#pragma once

#include <string>

#include "records.h"

namespace dozaru {

// Returns 1 when the whole file was written and is in place under its name,
// 0 otherwise. A failed write leaves an earlier file of that name untouched.
// The image's pixels are never changed. Diagnostics go to standard error.
int tiff_write(const std::string& file_name, const ImageDesc& image, int compress);

}  // namespace dozaru
