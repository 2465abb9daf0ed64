// Where a scan's sample bytes come from: the file's bytes in memory, or the
// file itself read a row at a time. The renderer sees only this.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace dozaru {

class SampleSource {
public:
    virtual ~SampleSource() = default;
    // The bytes [offset, offset + size) of the file into out; what the file
    // does not hold (past its end, before its start) is 0. May be called
    // from several threads at once.
    virtual void read(std::int64_t offset, std::size_t size, std::uint8_t* out) const = 0;
    // Those bytes where they lie, when the source holds every one of them
    // in memory; else null.
    virtual const std::uint8_t* view(std::int64_t offset, std::size_t size) const = 0;
};

// A file's bytes in memory; a file cut short holds fewer than its header says.
class MemorySource : public SampleSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    void read(std::int64_t offset, std::size_t size, std::uint8_t* out) const override;
    const std::uint8_t* view(std::int64_t offset, std::size_t size) const override;

private:
    std::span<const std::uint8_t> bytes_;
};

// An open file, read where asked.
class FileSource : public SampleSource {
public:
    explicit FileSource(int fd) : fd_(fd) {}
    void read(std::int64_t offset, std::size_t size, std::uint8_t* out) const override;
    const std::uint8_t* view(std::int64_t, std::size_t) const override { return nullptr; }
    // True once a read found fewer bytes than asked for: the file is shorter
    // than it was.
    bool came_up_short() const { return short_.load(std::memory_order_relaxed); }

private:
    int fd_;
    mutable std::atomic<bool> short_{false};
};

// Reads up to size bytes at offset, as many as the file holds; the count read.
std::size_t read_fully(int fd, std::int64_t offset, std::size_t size, std::uint8_t* out);

}  // namespace dozaru
