#include "base/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace dozaru {

int open_regular(const std::string& path, struct stat& status, std::string& reason) {
    // Non-blocking, so that a FIFO is refused instead of waiting for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    if (fstat(fd, &status) != 0)
        reason = std::strerror(errno);
    else if (S_ISDIR(status.st_mode))
        reason = std::strerror(EISDIR);
    else if (!S_ISREG(status.st_mode))
        reason = "not a regular file";
    else
        return fd;
    close(fd);
    return -1;
}

bool read_regular_file(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& reason) {
    struct stat status {};
    const int fd = open_regular(path, status, reason);
    if (fd < 0) return false;
    bytes.clear();
    bool read_all = false;
    try {
        // The size is a hint only: the file may grow or shrink while it is read.
        bytes.reserve(static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)) + 1);
        std::uint8_t piece[65536];
        while (true) {
            const ssize_t got = read(fd, piece, sizeof piece);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                reason = std::strerror(errno);
                break;
            }
            if (got == 0) {
                read_all = true;
                break;
            }
            bytes.insert(bytes.end(), piece, piece + got);
        }
    } catch (const std::bad_alloc&) {
        reason = "Not enough memory";
    }
    close(fd);
    return read_all;
}

LineRead read_line(std::span<const std::uint8_t> bytes, std::size_t& pos, std::string_view& line,
                   std::size_t max_kept) {
    LineRead result;
    const std::size_t size = bytes.size();
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    line = {};
    if (pos >= size) {
        result.reached_end = true;
        return result;
    }
    result.got_line = true;
    const std::size_t start = pos;
    const std::size_t limit = std::min(size, start + max_kept);
    const void* feed = std::memchr(data + start, '\n', limit - start);
    if (feed != nullptr) {
        const std::size_t end = static_cast<const char*>(feed) - data;
        line = std::string_view(data + start, end - start);
        pos = end + 1;
    } else if (limit - start == max_kept) {
        // A full piece: a line feed right after it goes with it.
        line = std::string_view(data + start, max_kept);
        pos = limit;
        if (pos < size && data[pos] == '\n')
            ++pos;
        else if (pos == size)
            result.reached_end = true;
    } else {
        line = std::string_view(data + start, size - start);
        pos = size;
        result.reached_end = true;
    }
    result.consumed = static_cast<std::int64_t>(pos - start);
    return result;
}

}  // namespace dozaru
