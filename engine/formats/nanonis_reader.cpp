#include "formats/readers.h"

namespace dozaru {

ModelResult read_nanonis(std::span<const std::uint8_t>) { return FormatRefusal{ScanFormat::nanonis, "not read yet"}; }

}  // namespace dozaru
