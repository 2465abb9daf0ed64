#include "formats/readers.h"

namespace dozaru {

ModelResult read_jpk_image(std::span<const std::uint8_t>) { return FormatRefusal{ScanFormat::jpk_image, "not read yet"}; }

ModelResult read_jpk_force(std::span<const std::uint8_t>) { return FormatRefusal{ScanFormat::jpk_force, "not read yet"}; }

bool looks_like_jpk_image(std::span<const std::uint8_t>) { return false; }
bool looks_like_jpk_force(std::span<const std::uint8_t>) { return false; }

}  // namespace dozaru
