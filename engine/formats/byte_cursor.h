// Checked reads of numbers and strings from a file's bytes, in either byte
// order. A read past the end sets failed() and gives 0 or empty, so that a
// reader can read a block and check once.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace dozaru {

class ByteCursor {
public:
    explicit ByteCursor(std::span<const std::uint8_t> bytes, bool big_endian = false)
        : bytes_(bytes), big_(big_endian) {}

    std::size_t position() const { return pos_; }
    std::size_t size() const { return bytes_.size(); }
    std::size_t left() const { return pos_ <= bytes_.size() ? bytes_.size() - pos_ : 0; }
    bool failed() const { return failed_; }
    void set_big_endian(bool big) { big_ = big; }

    // Moves to offset; past the end fails.
    bool seek(std::uint64_t offset) {
        if (offset > bytes_.size()) return fail();
        pos_ = static_cast<std::size_t>(offset);
        return true;
    }
    bool skip(std::uint64_t count) { return count <= left() ? seek(pos_ + count) : fail(); }

    // count bytes from here, or an empty span (and failed) when fewer are left.
    std::span<const std::uint8_t> take(std::uint64_t count) {
        if (count > left()) {
            fail();
            return {};
        }
        auto out = bytes_.subspan(pos_, static_cast<std::size_t>(count));
        pos_ += static_cast<std::size_t>(count);
        return out;
    }

    std::uint8_t u8() { return static_cast<std::uint8_t>(unsigned_of(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(unsigned_of(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(unsigned_of(4)); }
    std::uint64_t u64() { return unsigned_of(8); }
    std::int8_t i8() { return static_cast<std::int8_t>(u8()); }
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    float f32() { return std::bit_cast<float>(u32()); }
    double f64() { return std::bit_cast<double>(u64()); }

    // Bytes up to the next NUL, which is passed over; without one, fails.
    std::string c_string() {
        auto rest = bytes_.subspan(std::min(pos_, bytes_.size()));
        const void* nul = std::memchr(rest.data(), 0, rest.size());
        if (!nul) {
            fail();
            return {};
        }
        std::size_t n = static_cast<const std::uint8_t*>(nul) - rest.data();
        std::string out(reinterpret_cast<const char*>(rest.data()), n);
        pos_ += n + 1;
        return out;
    }
    std::string fixed_string(std::size_t count) {
        auto s = take(count);
        return std::string(reinterpret_cast<const char*>(s.data()), s.size());
    }

private:
    bool fail() {
        failed_ = true;
        pos_ = bytes_.size();
        return false;
    }
    // One load and at most one byte swap: readers call this once a sample.
    template <typename T>
    T load(const std::uint8_t* at) const {
        T v;
        std::memcpy(&v, at, sizeof v);
        const bool swap = big_ == (std::endian::native == std::endian::little);
        if constexpr (sizeof(T) > 1) {
            if (swap) v = byte_swapped(v);
        }
        return v;
    }
    template <typename T>
    static T byte_swapped(T v) {
        if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(v));
        else if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(v));
        else return static_cast<T>(__builtin_bswap64(v));
    }
    std::uint64_t unsigned_of(int n) {
        if (static_cast<std::size_t>(n) > left()) {
            fail();
            return 0;
        }
        const std::uint8_t* at = bytes_.data() + pos_;
        pos_ += static_cast<std::size_t>(n);
        switch (n) {
        case 1: return at[0];
        case 2: return load<std::uint16_t>(at);
        case 4: return load<std::uint32_t>(at);
        default: return load<std::uint64_t>(at);
        }
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool big_ = false;
    bool failed_ = false;
};

}  // namespace dozaru
