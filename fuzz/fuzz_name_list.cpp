// dozaru-convert's reader of -files-from lists from arbitrary bytes, handed
// over in pieces whose sizes the first byte chooses, as a pipe hands them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "command_line.h"
#include "run/run.h"

using namespace dozaru;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    cli::NameListReader list;
    bool read = true;
    while (read && !text.empty()) {
        read = list.add(text.substr(0, piece));
        text.remove_prefix(std::min(piece, text.size()));
    }
    if (read) read = list.finish();
    // A refused list says why; a read one holds only names a run takes.
    if (read != list.problem().empty()) std::abort();
    if (list.names().size() > cli::max_listed_names) std::abort();
    for (const std::string& name : list.names())
        if (name.empty() || name.size() > max_working_name || name.find('\0') != std::string::npos ||
            name.find('\n') != std::string::npos)
            std::abort();
    return 0;
}
