// SHA-256 checksums, as lowercase hex: of a file's bytes (the record names
// its input by them) and of a text (what made an output, for -update).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dozaru {

std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view text);

// Of every byte the open file holds from its start, read without moving its
// offset; none when a read fails.
std::optional<std::string> sha256_hex_of_file(int fd);

}  // namespace dozaru
