// The outcome of writing one output file, shared by every writer: a kind a
// program can act on, the system's or the library's own words when it gave
// any, and one function that turns both into the text a user reads.
#pragma once

#include <string>
#include <utility>

namespace dozaru {

enum class WriteKind {
    ok,
    cannot_create,     // the file cannot be made there, or an earlier one may not be replaced
    run_ending,        // a signal is ending the run: nothing new is begun
    too_many_files,    // every place for a file in progress is taken
    no_space,          // a full disk, a quota or a file size limit
    io_error,          // the system refused a write, a close or the rename
    out_of_memory,
    encoder_failed,    // the library that encodes the file refused
    rows_failed,       // a row of the image could not be made
    nothing_to_write,  // the image has no pixels, or its values no meaning
    too_large,         // more than the format or the drawing can hold
};

struct WriteResult {
    WriteKind kind = WriteKind::ok;
    std::string reason;  // the system's or the library's words; may be empty
    explicit operator bool() const { return kind == WriteKind::ok; }
};

inline WriteResult write_failure(WriteKind kind, std::string reason = {}) { return {kind, std::move(reason)}; }

// The failure of a system call that set error (errno): a full disk or a
// size limit as no_space, a lack of memory as out_of_memory, anything else
// as otherwise, each with the system's words.
WriteResult system_failure(int error, WriteKind otherwise = WriteKind::io_error);

// What a user is told: the system's or the library's words when there are
// any, else the kind's own text. Memory running out reads alike whichever
// library noticed it.
std::string write_result_text(const WriteResult& result);

}  // namespace dozaru
