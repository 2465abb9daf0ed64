/*
 * Opens a path for reading only when it is a regular file, and reads it a line at a time, keeping
 * at most a set number of bytes of each line.
 */
#include "line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dozaru {

std::FILE* open_regular_file(const std::string& path, struct stat& status, std::string& reason) {
    // Non-blocking, so that a FIFO is refused instead of waiting for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return nullptr;
    }
    std::FILE* file = nullptr;
    if (fstat(fd, &status) != 0)
        reason = std::strerror(errno);
    else if (S_ISDIR(status.st_mode))
        reason = std::strerror(EISDIR);
    else if (!S_ISREG(status.st_mode))
        reason = "not a regular file";
    else if ((file = fdopen(fd, "rb")) == nullptr)
        reason = std::strerror(errno);
    // Once fdopen succeeds, the stream owns the descriptor; every refusal closes it here instead.
    if (file == nullptr) close(fd);
    return file;
}


LineRead read_line(std::FILE* file, std::string& line, std::size_t max_kept) {
    LineRead result;
    line.clear();
    int c = getc_unlocked(file);
    if (c == EOF) {
        result.reached_end = true;
        return result;
    }
    result.got_line = true;
    while (true) {
        if (c == EOF) {
            result.reached_end = true;
            break;
        }
        ++result.consumed;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
        // A long line is cut: with max_kept 2, "abc\n" gives "ab" (consumed 2), and the next call
        // gives "c" (consumed 2). A newline just after the cut is consumed too. A max_kept of 0
        // never matches, so nothing is cut.
        if (line.size() == max_kept) {
            const int next = getc_unlocked(file);
            if (next == '\n')
                ++result.consumed;
            else if (next == EOF)
                result.reached_end = true;
            else
                ungetc(next, file);
            break;
        }
        c = getc_unlocked(file);
    }
    return result;
}

}  // namespace dozaru
