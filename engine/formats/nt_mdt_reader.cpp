#include "formats/readers.h"

namespace dozaru {

ModelResult read_nt_mdt(std::span<const std::uint8_t>) { return FormatRefusal{ScanFormat::nt_mdt, "not read yet"}; }

}  // namespace dozaru
