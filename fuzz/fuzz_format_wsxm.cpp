// Arbitrary bytes as a WSxM image file, and detection by content.
#include <cstdint>
#include <span>

#include "formats/readers.h"
#include "model_check.h"

using namespace dozaru;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    fuzz::touch(std::string(format_name(detect_format(bytes).value_or(ScanFormat::wsxm))));
    fuzz::check_model(read_wsxm(bytes));
    return 0;
}
