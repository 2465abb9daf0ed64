// Texts from scan files are 8-bit with no declared encoding: instruments
// write ASCII, UTF-8 or a Western 8-bit code page.
#pragma once

#include <string>
#include <string_view>

namespace dozaru {

// The text as UTF-8: unchanged when it already is valid UTF-8, otherwise
// every byte taken as Latin-1, so nothing is lost and a reader that wants
// UTF-8 (JSON, a window) never meets an invalid sequence.
std::string utf8_from_8bit(std::string_view text);

// True when text is valid UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace dozaru
