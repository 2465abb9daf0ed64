#include "formats/readers.h"

namespace dozaru {

ModelResult read_wsxm(std::span<const std::uint8_t>) { return FormatRefusal{ScanFormat::wsxm, "not read yet"}; }

}  // namespace dozaru
