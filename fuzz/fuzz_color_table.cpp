// Arbitrary "color.par" text with arbitrary table numbers and channel orders.
// Input: a first line "<table number> <channel order>", the file's text after it.
// The first line is also looked up as a colour choice, as "-color=" names one.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "picture/color_table.h"
#include "picture/palette.h"
#include "fuzz_support.h"
#include "base/numbers.h"

using namespace dozaru;

namespace {

// The text lives in an in-memory file the reader opens by name, so each run
// costs no disk write.
const std::string& table_file_name(int& fd) {
    static int memory_fd = memfd_create("color.par", MFD_CLOEXEC);
    static const std::string name = "/proc/self/fd/" + std::to_string(memory_fd);
    if (memory_fd < 0) std::abort();
    fd = memory_fd;
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = input.find('\n');
    const std::string_view first = input.substr(0, line_end);
    const std::string_view text = line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);

    const std::int32_t table_number = read_integer(first);
    const std::size_t blank = first.find(' ');
    const std::int32_t channel_order = blank == std::string_view::npos ? 1 : read_integer(first.substr(blank));

    int fd = -1;
    const std::string& name = table_file_name(fd);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        std::abort();

    ColorTable table;
    make_color_ramp(channel_order, table);
    fuzz::QuietReporter reporter;
    load_color_table(table_number, channel_order, name, reporter, table);
    (void)palette_for(first);
    return 0;
}
