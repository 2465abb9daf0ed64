// Working buffers of many megabytes, straight from the kernel and asking for
// huge pages where the system allows it: touching a large buffer's 4 KiB
// pages one by one for the first time can cost more than the work on them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dozaru {

class LargeBuffer {
public:
    LargeBuffer() = default;
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    LargeBuffer(LargeBuffer&& other) noexcept;
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;
    ~LargeBuffer();

    // Takes bytes (contents undefined); false when memory is short.
    bool allocate(std::size_t bytes);
    // At least bytes, keeping the memory held when it is enough (contents
    // undefined); false when memory is short.
    bool reserve(std::size_t bytes);
    void release();

    std::uint8_t* bytes() const { return data_; }
    template <typename T>
    T* as() const {
        return reinterpret_cast<T*>(data_);
    }
    explicit operator bool() const { return data_ != nullptr; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;
};

}  // namespace dozaru
