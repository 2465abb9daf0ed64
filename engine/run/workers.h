// The files of a run converted on a budget of threads, with everything they
// report put back in the order a single thread would have reported it. One
// worker is the same code as several: its files are converted on the
// calling thread as they are handed over.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/records.h"
#include "picture/render.h"
#include "run/report.h"
#include "run/scan_file.h"

namespace dozaru {

// A file name that is the same for every spelling of the same file: the
// real path of its folder and its own name.
std::string output_key(const std::string& path);

class Workers {
public:
    // Each report, once it and every report before it are complete.
    using Delivery = std::function<void(const FileReport& report)>;

    // A budget of count threads (at least 1), started as files need them;
    // the reports go to deliver in order, from the thread that calls these
    // functions. Threads that cannot be started make the budget smaller,
    // down to the calling thread alone.
    Workers(int count, Delivery deliver);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    int count() const { return count_; }
    // At most this many threads work on one file: the budget, but no more
    // than there are cores.
    int threads_per_file() const;

    // A report complete as it is (the run's own messages, an input passed
    // over): it comes out after those of the files handed over before it.
    void tell(FileReport report);

    // A file's place in the order: its first stage adds to its report.
    struct Job;
    Job& open_job();
    FileReport& report_of(Job& job);
    // The file was refused in its first stage: its report is complete.
    void close_job(Job& job);
    // The rest of the file's conversion goes to a worker. generation changes
    // whenever the settings or the colour table did, so that a worker never
    // reuses colours worked out under others. outputs: the names it writes,
    // as output_key gives them (only asked for when files run side by side).
    void submit(Job& job, std::unique_ptr<ScanJob> scan, std::uint64_t generation, const ColorTable& table,
                std::vector<std::string> outputs);

    // False when no two files are ever in work at once, so that nobody need
    // ask which names they write.
    bool side_by_side() const { return count_ > 1; }
    // True while a file in work writes one of these files.
    bool writing_any(const std::vector<std::string>& keys);
    // Waits until no file is in work.
    void wait_idle();
    // Waits until a thread of the budget is free, so that no more than one
    // file's memory per thread is held.
    void wait_for_room();
    // The memory of a file that finished, for the next one.
    std::unique_ptr<RenderBuffers> take_buffers();
    // The thumbnail of the first file, in order, that made one.
    std::unique_ptr<Thumbnail> take_thumbnail() { return std::move(thumbnail_); }

private:
    // What one thread keeps from file to file.
    struct WorkerState {
        Palette palette;
        std::uint64_t generation = ~std::uint64_t{0};
    };

    void work();
    void convert(Job& job, WorkerState& state);
    void report_ready();  // with lock_ held

    Delivery deliver_;
    int count_ = 1;
    std::vector<std::thread> threads_;
    WorkerState inline_state_;  // the calling thread's, with a budget of one
    std::mutex lock_;
    std::condition_variable work_ready_, job_done_;
    std::deque<std::unique_ptr<Job>> order_;  // in report order
    std::deque<Job*> queue_;                  // waiting for a worker
    std::vector<std::unique_ptr<RenderBuffers>> spare_buffers_;
    int in_work_ = 0;  // files handed over and not finished
    int busy_ = 0;     // threads of the budget at work: files' own and their encoders
    int idle_ = 0;     // threads waiting for a file
    bool closing_ = false;
    std::unique_ptr<Thumbnail> thumbnail_;
};

}  // namespace dozaru
