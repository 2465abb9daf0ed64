// The help text of dozaru-convert; its manual page is made from the same text.
#pragma once

#include <string>

namespace dozaru::cli {

extern const char* const usage_line;
// The whole help: the option words from the option table, in their order.
std::string help_text();

}  // namespace dozaru::cli
