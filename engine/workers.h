// The files of a run converted on several threads, with everything they
// report put back in the order a single thread would have reported it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "records.h"
#include "report.h"
#include "scan_file.h"

namespace dozaru {

// What a reporter was told, kept to be told again later.
class EventLog : public Reporter {
public:
    explicit EventLog(Reporter& live) : live_(live) {}
    void file_warning(const FileWarning& warning) override;
    void print(const std::string& text) override;
    void file_finished(const std::string& path, FileOutcome outcome) override;
    // Progress and stop requests are not kept: they go to the live reporter.
    void files_found(std::size_t count) override { live_.files_found(count); }
    bool stop_requested() override { return live_.stop_requested(); }

    void replay(Reporter& out) const;
    bool empty() const { return events_.empty(); }

private:
    struct Event {
        enum class Kind { print, warning, finished } kind;
        std::string text;
        FileWarning warning;
        FileOutcome outcome = FileOutcome::converted;
    };
    Reporter& live_;
    std::vector<Event> events_;
};

// A file name that is the same for every spelling of the same file: the
// real path of its folder and its own name.
std::string output_key(const std::string& path);

class Workers {
public:
    // count threads (at least 2); what is ready is reported to live, from
    // the thread that calls these functions.
    Workers(int count, Reporter& live);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    int count() const { return static_cast<int>(threads_.size()); }

    // For messages of the run itself: they come out after those of the files
    // handed over before them.
    Reporter& run_reporter() { return ordered_; }

    // A file's place in the order: what its preparation reports goes here.
    struct Job;
    Job& open_job();
    Reporter& job_reporter(Job& job);
    // The file was refused while being prepared: nothing more to do.
    void close_job(Job& job);
    // The rest of the file's conversion goes to a worker. generation changes
    // whenever the settings or the colour table did, so that a worker never
    // reuses colours computed under others.
    void submit(Job& job, std::unique_ptr<PreparedScan> scan, std::uint64_t generation, const ColorTable& table,
                int encode_threads, std::vector<std::string> outputs);

    // True while a file in work writes one of these files (names as
    // output_key gives them).
    bool writing_any(const std::vector<std::string>& keys);
    // Waits until no file is in work.
    void wait_idle();

    // Waits until fewer files are in work than there are workers, so that no
    // more than one file's samples and pictures per worker are held.
    void wait_for_room();
    // Waits for every file and reports everything.
    void finish();
    // The thumbnail of the first file, in order, that made one.
    std::unique_ptr<Thumbnail> take_thumbnail() { return std::move(thumbnail_); }
    int in_work() const { return in_work_; }

private:
    class Ordered : public Reporter {
    public:
        explicit Ordered(Workers& workers) : workers_(workers) {}
        void file_warning(const FileWarning& warning) override { target().file_warning(warning); }
        void print(const std::string& text) override { target().print(text); }
        void file_finished(const std::string& path, FileOutcome outcome) override {
            target().file_finished(path, outcome);
        }
        void files_found(std::size_t count) override { workers_.live_.files_found(count); }
        bool stop_requested() override { return workers_.live_.stop_requested(); }

    private:
        Reporter& target();
        Workers& workers_;
    };

    void work(int index);
    void report_ready();  // with lock_ held

    Reporter& live_;
    Ordered ordered_{*this};
    std::vector<std::thread> threads_;
    std::mutex lock_;
    std::condition_variable work_ready_, job_done_;
    std::deque<std::unique_ptr<Job>> order_;  // in report order
    std::deque<Job*> queue_;                  // waiting for a worker
    int in_work_ = 0;
    bool closing_ = false;
    std::unique_ptr<Thumbnail> thumbnail_;
};

}  // namespace dozaru
