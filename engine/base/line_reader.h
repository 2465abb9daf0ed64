// Opening the files the engine reads, and line reading on bytes in memory
// with a cap on the kept length, as the file formats need it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dozaru {

// Opens path for reading if it is a regular file; only those are read, and
// without blocking, so a FIFO never stalls a run. On failure reason says why
// and the descriptor is -1.
int open_regular(const std::string& path, struct stat& status, std::string& reason);

// The whole of a regular file, read once; false, with the reason, when it
// cannot be opened or read (or memory runs out for it).
bool read_regular_file(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& reason);

struct LineRead {
    bool got_line = false;      // false: the file was already at its end
    bool reached_end = false;   // the read stopped at the end of the file
    std::int64_t consumed = 0;  // bytes taken from the file, line feed included
};

// Reads bytes from pos on (pos moves past what was consumed) up to the next
// line feed, keeping at most max_kept of them; line views the kept bytes and
// the line feed is consumed but not kept. A longer line is left for the next
// calls in pieces of max_kept bytes, except that a line feed right after a
// full piece is consumed with it (so a line of exactly max_kept bytes is one
// line).
LineRead read_line(std::span<const std::uint8_t> bytes, std::size_t& pos, std::string_view& line,
                   std::size_t max_kept);

}  // namespace dozaru
