#include "formats/readers.h"

namespace dozaru {

ModelResult read_gwyddion(std::span<const std::uint8_t>) { return FormatRefusal{ScanFormat::gwyddion, "not read yet"}; }

ModelResult read_simple_field(std::span<const std::uint8_t>) { return FormatRefusal{ScanFormat::gwyddion_simple_field, "not read yet"}; }

}  // namespace dozaru
