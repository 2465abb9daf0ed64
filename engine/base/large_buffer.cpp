#include "base/large_buffer.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace dozaru {
namespace {

// Below this the allocator's own memory is as good.
constexpr std::size_t mapped_from = std::size_t{4} << 20;

}  // namespace

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
}

LargeBuffer::~LargeBuffer() { release(); }

bool LargeBuffer::allocate(std::size_t bytes) {
    release();
    if (bytes == 0) return false;
    if (bytes < mapped_from) {
        data_ = new (std::nothrow) std::uint8_t[bytes];
        size_ = bytes;
        return data_ != nullptr;
    }
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    // Only a hint: without huge pages the buffer works the same.
    madvise(memory, bytes, MADV_HUGEPAGE);
    data_ = static_cast<std::uint8_t*>(memory);
    size_ = bytes;
    mapped_ = true;
    return true;
}

bool LargeBuffer::reserve(std::size_t bytes) {
    if (data_ != nullptr && size_ >= bytes) return true;
    return allocate(bytes);
}

void LargeBuffer::release() {
    if (data_ == nullptr) return;
    if (mapped_)
        munmap(data_, size_);
    else
        delete[] data_;
    data_ = nullptr;
    size_ = 0;
    mapped_ = false;
}

}  // namespace dozaru
