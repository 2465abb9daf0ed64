// The help text of dozaru-convert; its manual page is made from the same text.
#pragma once

namespace dozaru::cli {

extern const char* const usage_line;
extern const char* const help_text;

}  // namespace dozaru::cli
