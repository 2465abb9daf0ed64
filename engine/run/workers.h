// The files of a run converted on a budget of threads, with everything they
// report put back in the order a single thread would have reported it. One
// worker is the same code as several: its files are converted on the
// calling thread as they are handed over.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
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

// What a reporter was told, kept to be told again later.
class EventLog : public Reporter {
public:
    explicit EventLog(Reporter& live) : live_(live) {}
    void file_warning(const FileWarning& warning) override;
    void print(const std::string& text) override;
    void notice(const Notice& notice) override;
    void file_finished(const std::string& path, FileOutcome outcome) override;
    void file_written(const std::string& path, const std::vector<OutputRecord>& outputs, double seconds) override;
    // Progress and stop requests are not kept: they go to the live reporter.
    void files_found(std::size_t count) override { live_.files_found(count); }
    bool stop_requested() override { return live_.stop_requested(); }

    void replay(Reporter& out) const;

private:
    struct Event {
        enum class Kind { print, notice, warning, finished, written } kind;
        std::string text;
        FileWarning warning;
        Notice notice;
        FileOutcome outcome = FileOutcome::converted;
        std::vector<OutputRecord> outputs;
        double seconds = 0.0;
    };
    Reporter& live_;
    std::vector<Event> events_;
};

// A file name that is the same for every spelling of the same file: the
// real path of its folder and its own name.
std::string output_key(const std::string& path);

class Workers {
public:
    // A budget of count threads (at least 1), started as files need them;
    // what is ready is reported to live, from the thread that calls these
    // functions. Threads that cannot be started make the budget smaller,
    // down to the calling thread alone.
    Workers(int count, Reporter& live);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    int count() const { return count_; }
    // At most this many threads work on one file: the budget, but no more
    // than there are cores.
    int threads_per_file() const;

    // For messages of the run itself: they come out after those of the files
    // handed over before them.
    Reporter& run_reporter() { return ordered_; }

    // A file's place in the order: what its first stage reports goes here.
    struct Job;
    Job& open_job();
    Reporter& job_reporter(Job& job);
    // The file was refused in its first stage: nothing more to do.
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
    class Ordered : public Reporter {
    public:
        explicit Ordered(Workers& workers) : workers_(workers) {}
        void file_warning(const FileWarning& warning) override { target().file_warning(warning); }
        void print(const std::string& text) override { target().print(text); }
        void notice(const Notice& notice) override { target().notice(notice); }
        void file_finished(const std::string& path, FileOutcome outcome) override {
            target().file_finished(path, outcome);
        }
        void file_written(const std::string& path, const std::vector<OutputRecord>& outputs, double seconds) override {
            target().file_written(path, outputs, seconds);
        }
        void files_found(std::size_t count) override { workers_.live_.files_found(count); }
        bool stop_requested() override { return workers_.live_.stop_requested(); }

    private:
        Reporter& target();
        Workers& workers_;
    };

    // What one thread keeps from file to file.
    struct WorkerState {
        Palette palette;
        std::uint64_t generation = ~std::uint64_t{0};
    };

    void work();
    void convert(Job& job, WorkerState& state);
    void report_ready();  // with lock_ held

    Reporter& live_;
    Ordered ordered_{*this};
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
