#include "run/workers.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <system_error>

#include <unistd.h>

namespace dozaru {

struct Workers::Job {
    FileReport report;
    bool done = false;  // guarded by lock_
    std::unique_ptr<ScanJob> scan;
    std::uint64_t generation = 0;
    ColorTable table;
    std::vector<std::string> outputs;
};

std::string output_key(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char* real = realpath(folder.c_str(), nullptr);
    if (real == nullptr) return path;
    std::string key = std::string(real) + "/" + name;
    std::free(real);
    return key;
}

Workers::Workers(int count, Delivery deliver) : deliver_(std::move(deliver)), count_(std::max(count, 1)) {}

int Workers::threads_per_file() const {
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, count_);
}

Workers::~Workers() {
    {
        std::lock_guard guard(lock_);
        closing_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void Workers::tell(FileReport report) {
    std::lock_guard guard(lock_);
    report_ready();
    // Nothing waits before it: straight out.
    if (order_.empty()) {
        deliver_(report);
        return;
    }
    order_.push_back(std::make_unique<Job>());
    order_.back()->report = std::move(report);
    order_.back()->done = true;
}

Workers::Job& Workers::open_job() {
    std::lock_guard guard(lock_);
    order_.push_back(std::make_unique<Job>());
    return *order_.back();
}

FileReport& Workers::report_of(Job& job) { return job.report; }

void Workers::close_job(Job& job) {
    std::lock_guard guard(lock_);
    job.done = true;
    report_ready();
}

void Workers::submit(Job& job, std::unique_ptr<ScanJob> scan, std::uint64_t generation, const ColorTable& table,
                     std::vector<std::string> outputs) {
    {
        std::lock_guard guard(lock_);
        job.outputs = std::move(outputs);
        job.scan = std::move(scan);
        job.generation = generation;
        job.table = table;
        ++in_work_;
        ++busy_;
        if (count_ > 1) {
            queue_.push_back(&job);
            // Threads are started as files need them, never more than the budget.
            if (idle_ == 0 && static_cast<int>(threads_.size()) < count_) {
                try {
                    threads_.emplace_back([this] { work(); });
                } catch (const std::system_error&) {
                    // No more threads to be had: the budget is what there is,
                    // down to the calling thread alone.
                    count_ = std::max<int>(1, static_cast<int>(threads_.size()));
                    if (threads_.empty()) queue_.pop_back();
                }
            }
        }
    }
    if (!threads_.empty()) {
        work_ready_.notify_one();
        return;
    }
    // A budget of one: the calling thread is the worker.
    convert(job, inline_state_);
    std::lock_guard guard(lock_);
    report_ready();
}

void Workers::report_ready() {
    // Only the calling thread reports, and only what no earlier file still
    // holds up; lock_ is held, which the reports do not need.
    while (!order_.empty() && order_.front()->done) {
        Job& job = *order_.front();
        deliver_(job.report);
        if (job.scan && job.scan->thumbnail && !thumbnail_) thumbnail_ = std::move(job.scan->thumbnail);
        order_.pop_front();
    }
}

bool Workers::writing_any(const std::vector<std::string>& keys) {
    std::lock_guard guard(lock_);
    for (const auto& job : order_) {
        if (job->done) continue;
        for (const std::string& output : job->outputs)
            for (const std::string& key : keys)
                if (output == key) return true;
    }
    return false;
}

void Workers::wait_idle() {
    std::unique_lock guard(lock_);
    job_done_.wait(guard, [&] { return in_work_ == 0; });
    report_ready();
}

void Workers::wait_for_room() {
    std::unique_lock guard(lock_);
    report_ready();
    job_done_.wait(guard, [&] { return busy_ < count_; });
    report_ready();
}

std::unique_ptr<RenderBuffers> Workers::take_buffers() {
    std::lock_guard guard(lock_);
    if (spare_buffers_.empty()) return nullptr;
    std::unique_ptr<RenderBuffers> buffers = std::move(spare_buffers_.back());
    spare_buffers_.pop_back();
    return buffers;
}

void Workers::convert(Job& job, WorkerState& state) {
    // Colours are a function of the settings, the colour table and the z
    // ratio, so which thread maps a file changes nothing but the time it takes.
    if (job.generation != state.generation) {
        state.palette.reset();
        state.generation = job.generation;
    }
    ScanJob& scan = *job.scan;
    // Only a picture of a megabyte and more is worth encoding on threads,
    // and only an image of a quarter of a million samples worth correcting on
    // them: such a file takes the budget's idle ones, decided here under the lock.
    std::int64_t widest = 0, largest = 0;
    for (const ImagePlan& image : scan.plan.images) {
        widest += std::int64_t{image.samples_per_line} * image.lines * 3;
        largest = std::max(largest, std::int64_t{image.samples_per_line} * image.lines);
    }
    const bool encodes = scan.settings.compress != 0 && widest >= (std::int64_t{1} << 20);
    const bool corrects = prepass_wanted(scan.settings) && largest >= (std::int64_t{1} << 18);
    int extra = 0;
    {
        std::lock_guard guard(lock_);
        if (encodes || corrects) extra = std::min(std::max(0, count_ - busy_), threads_per_file() - 1);
        busy_ += extra;
    }
    try {
        convert_scan(scan, state.palette, job.table, 1 + extra, job.report);
    } catch (const std::bad_alloc&) {
        // Whatever was being written has been removed on the way out.
        state.palette.reset();
        job.report.skip(scan.path, {Failure::not_enough_memory, scan.path, {}, 0});
    }
    {
        std::lock_guard guard(lock_);
        busy_ -= extra + 1;
        --in_work_;
        job.done = true;
        // The samples go at once; the memory stays for the next file.
        if (scan.buffers) spare_buffers_.push_back(std::move(scan.buffers));
        if (scan.fd >= 0) {
            close(scan.fd);
            scan.fd = -1;
        }
    }
    job_done_.notify_all();
}

void Workers::work() {
    WorkerState state;
    while (true) {
        Job* job = nullptr;
        {
            std::unique_lock guard(lock_);
            ++idle_;
            work_ready_.wait(guard, [&] { return closing_ || !queue_.empty(); });
            --idle_;
            if (queue_.empty()) return;
            job = queue_.front();
            queue_.pop_front();
        }
        convert(*job, state);
    }
}

}  // namespace dozaru
