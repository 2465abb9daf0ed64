#include "formats/readers.h"

namespace dozaru {

ModelResult read_igor(std::span<const std::uint8_t>) { return FormatRefusal{ScanFormat::igor, "not read yet"}; }

bool looks_like_igor(std::span<const std::uint8_t>) { return false; }

}  // namespace dozaru
