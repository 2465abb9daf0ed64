#include "base/parallel.h"

#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace dozaru {
namespace {

class Sequential : public Parallel {
public:
    int threads() const override { return 1; }
    void run(std::int64_t tasks, const std::function<void(std::int64_t task)>& body) const override {
        for (std::int64_t task = 0; task < tasks; ++task) body(task);
    }
};

}  // namespace

const Parallel& sequential() {
    static const Sequential one;
    return one;
}

void ThreadsParallel::run(std::int64_t tasks, const std::function<void(std::int64_t task)>& body) const {
    std::atomic<std::int64_t> next{0};
    auto work = [&] {
        for (std::int64_t task = next++; task < tasks; task = next++) body(task);
    };
    std::vector<std::thread> started;
    try {
        const std::int64_t wanted = std::min<std::int64_t>(threads_, tasks) - 1;
        started.reserve(static_cast<std::size_t>(std::max<std::int64_t>(wanted, 0)));
        for (std::int64_t i = 0; i < wanted; ++i) started.emplace_back(work);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    work();
    for (std::thread& thread : started) thread.join();
}

}  // namespace dozaru
