// The one way the engine spreads work over threads: a task runner, and the
// blocks of a range handed to it. Callers split their work into fixed parts
// and combine the parts' results in a fixed order, so what they make is the
// same bits whatever runs the tasks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace dozaru {

// Runs tasks, possibly several at once.
class Parallel {
public:
    virtual ~Parallel() = default;
    // The most tasks a step hands to one run (at least 1).
    virtual int threads() const = 0;
    // Calls body(task) once for each task from 0 to tasks - 1, in any order
    // and on any threads, and returns when every call has returned.
    virtual void run(std::int64_t tasks, const std::function<void(std::int64_t task)>& body) const = 0;
};

// Every task on the calling thread, in order.
const Parallel& sequential();

// Up to `threads` threads: the calling one and threads started for each
// run. A thread that cannot be started leaves its tasks to the others.
class ThreadsParallel : public Parallel {
public:
    explicit ThreadsParallel(int threads) : threads_(threads < 1 ? 1 : threads) {}
    int threads() const override { return threads_; }
    void run(std::int64_t tasks, const std::function<void(std::int64_t task)>& body) const override;

private:
    int threads_;
};

// Calls body(begin, end, block) for blocks of [first, last), at most
// parallel.threads() of them, block numbering them from 0. Every block but
// the last is a multiple of `multiple` long (so that, say, blocks of rows
// never share a 64-bit word of a bit mask). One block runs on the calling
// thread.
template <typename Body>
void for_blocks(const Parallel& parallel, std::int64_t first, std::int64_t last, std::int64_t multiple,
                const Body& body) {
    const std::int64_t count = last - first;
    if (count <= 0) return;
    const std::int64_t most = std::max(1, parallel.threads());
    multiple = std::max<std::int64_t>(1, multiple);
    const std::int64_t step = ((count + most - 1) / most + multiple - 1) / multiple * multiple;
    const std::int64_t blocks = (count + step - 1) / step;
    if (blocks == 1) {
        body(first, last, std::size_t{0});
        return;
    }
    parallel.run(blocks, [&](std::int64_t block) {
        const std::int64_t begin = first + block * step;
        body(begin, std::min(last, begin + step), static_cast<std::size_t>(block));
    });
}

}  // namespace dozaru
