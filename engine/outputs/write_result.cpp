#include "outputs/write_result.h"

#include <cerrno>
#include <cstring>

namespace dozaru {

WriteResult system_failure(int error, WriteKind otherwise) {
    WriteKind kind = otherwise;
    if (error == ENOSPC || error == EFBIG || error == EDQUOT) kind = WriteKind::no_space;
    if (error == ENOMEM) kind = WriteKind::out_of_memory;
    return {kind, std::strerror(error)};
}

std::string write_result_text(const WriteResult& result) {
    switch (result.kind) {
    case WriteKind::ok: return {};
    case WriteKind::out_of_memory: return "Not enough memory";
    case WriteKind::run_ending: return "the run is ending";
    case WriteKind::too_many_files: return "too many files being written at once";
    default: break;
    }
    if (!result.reason.empty()) return result.reason;
    switch (result.kind) {
    case WriteKind::cannot_create: return "the file cannot be created";
    case WriteKind::no_space: return std::strerror(ENOSPC);
    case WriteKind::io_error: return "the file could not be written";
    case WriteKind::encoder_failed: return "the file could not be encoded";
    case WriteKind::rows_failed: return "the image's rows could not be made";
    case WriteKind::nothing_to_write: return "no image to write";
    case WriteKind::too_large: return "the file would be too large";
    default: return {};
    }
}

}  // namespace dozaru
