#include "line_reader.h"

namespace dozaru {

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
