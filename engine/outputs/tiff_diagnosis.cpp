#include "outputs/tiff_diagnosis.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace dozaru {
namespace {

int keep_error(TIFF*, void* user_data, const char* module, const char* format, va_list arguments) {
    auto& diagnosis = *static_cast<TiffDiagnosis*>(user_data);
    const int error = errno;
    if (diagnosis.message.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        diagnosis.message = module != nullptr && *module != '\0' ? std::string(module) + ": " + text : text;
        diagnosis.error = error;
    }
    return 1;  // handled: nothing goes to standard error
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

TIFFOpenOptions* diagnosing_options(TiffDiagnosis& diagnosis) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, keep_error, &diagnosis);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignore_warning, nullptr);
    return options;
}

WriteResult failure_of(const TiffDiagnosis& diagnosis, const char* otherwise) {
    if (diagnosis.error == ENOSPC || diagnosis.error == EFBIG || diagnosis.error == EDQUOT ||
        diagnosis.error == EIO || diagnosis.error == EROFS)
        return system_failure(diagnosis.error);
    return write_failure(WriteKind::encoder_failed, diagnosis.message.empty() ? otherwise : diagnosis.message);
}

}  // namespace dozaru
