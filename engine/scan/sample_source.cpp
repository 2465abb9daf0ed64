/*
 * Serves reads of sample bytes from an in-memory span or from an open file descriptor, and
 * zero-fills every requested byte the source does not hold. FileSource zeroes any part of the
 * request before offset 0, reads the rest with read_fully, and sets an atomic flag when the file
 * yields fewer bytes than asked.
 */
#include "scan/sample_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dozaru {

void MemorySource::read(std::int64_t offset, std::size_t size, std::uint8_t* out) const {
    std::memset(out, 0, size);
    const auto held = static_cast<std::int64_t>(bytes_.size());
    // Only the part of [offset, offset + size) that lies in the bytes.
    const std::int64_t first = std::max<std::int64_t>(offset, 0);
    // E.g. 100 bytes held, offset 90, size 20: bytes 90..99 land in out[0..9] and out[10..19] stay
    // 0.
    const std::int64_t last = offset > held ? held : std::min(held, offset + static_cast<std::int64_t>(size));
    if (last > first) std::memcpy(out + (first - offset), bytes_.data() + first, static_cast<std::size_t>(last - first));
}

const std::uint8_t* MemorySource::view(std::int64_t offset, std::size_t size) const {
    // Checking offset first keeps the unsigned subtraction below from wrapping.
    if (offset < 0 || offset > static_cast<std::int64_t>(bytes_.size()) ||
        size > bytes_.size() - static_cast<std::size_t>(offset))
        return nullptr;
    return bytes_.data() + offset;
}

std::size_t read_fully(int fd, std::int64_t offset, std::size_t size, std::uint8_t* out) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, out + got, size - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        // An interrupted call is retried; end of file (0) or any other error stops with the bytes
        // got so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

void FileSource::read(std::int64_t offset, std::size_t size, std::uint8_t* out) const {
    std::size_t skipped = 0;
    if (offset < 0) {
        // Bytes before the file's start are not in it.
        skipped = static_cast<std::size_t>(std::min<std::int64_t>(-offset, static_cast<std::int64_t>(size)));
        std::memset(out, 0, skipped);
        offset = 0;
    }
    const std::size_t got = read_fully(fd_, offset, size - skipped, out + skipped);
    if (skipped + got < size) short_.store(true, std::memory_order_relaxed);
    std::memset(out + skipped + got, 0, size - skipped - got);
}

}  // namespace dozaru
