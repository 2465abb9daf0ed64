/*
 * Runs the second half of each file's conversion on a pool of threads while the calling thread
 * keeps the reports in file order. The caller opens a Job for each file, and that Job goes to the
 * back of order_. The file's preparation reports into the Job's EventLog. Then either submit
 * queues the Job for a worker, or close_job marks it done at once. Workers run finish_scan and set
 * done. The caller's next target, close_job or wait call replays every done Job from the front of
 * order_ and stops at the first unfinished one, so a slow file holds back the reports of every
 * file after it. lock_ guards order_, queue_, in_work_, closing_ and each done.
 */
#include "workers.h"

#include <cmath>
#include <cstdlib>

#include "tone_map.h"

namespace dozaru {

void EventLog::file_warning(const FileWarning& warning) {
    events_.push_back({Event::Kind::warning, {}, warning, FileOutcome::converted});
}

void EventLog::print(const std::string& text) { events_.push_back({Event::Kind::print, text, {}, FileOutcome::converted}); }

void EventLog::file_finished(const std::string& path, FileOutcome outcome) {
    events_.push_back({Event::Kind::finished, path, {}, outcome});
}

void EventLog::replay(Reporter& out) const {
    // Events go out in the order they were recorded.
    for (const Event& event : events_) {
        switch (event.kind) {
        case Event::Kind::print: out.print(event.text); break;
        case Event::Kind::warning: out.file_warning(event.warning); break;
        case Event::Kind::finished: out.file_finished(event.text, event.outcome); break;
        }
    }
}

struct Workers::Job {
    explicit Job(Reporter& live) : log(live) {}
    EventLog log;
    bool done = false;     // guarded by lock_
    bool is_file = false;  // a file, not messages of the run
    std::unique_ptr<PreparedScan> scan;
    std::uint64_t generation = 0;
    ColorTable table;
    int encode_threads = 1;
    std::vector<std::string> outputs;
    std::unique_ptr<Thumbnail> thumbnail;
};

std::string output_key(const std::string& path) {
    // Only the folder is resolved, so the file itself need not exist yet. For example,
    // "scans/a.tif" becomes the real path of "scans" plus "/a.tif", and a bare "a.tif" resolves
    // ".". When the folder can't be resolved, the path comes back unchanged.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char* real = realpath(folder.c_str(), nullptr);
    if (real == nullptr) return path;
    std::string key = std::string(real) + "/" + name;
    std::free(real);
    return key;
}

Workers::Workers(int count, Reporter& live) : live_(live) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this, i] { work(i); });
}

Workers::~Workers() {
    {
        // Workers leave only once queue_ is empty, so jobs already submitted are still converted
        // before the threads are joined.
        std::lock_guard guard(lock_);
        closing_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

Reporter& Workers::Ordered::target() {
    std::lock_guard guard(workers_.lock_);
    workers_.report_ready();
    // Nothing waits before it: straight out.
    if (workers_.order_.empty()) return workers_.live_;
    // A run message that follows a file Job goes into a fresh Job marked done, so it is replayed
    // right after that file's reports. Later messages join the same Job while it stays last.
    if (workers_.order_.back()->is_file) {
        workers_.order_.push_back(std::make_unique<Job>(workers_.live_));
        workers_.order_.back()->done = true;
    }
    return workers_.order_.back()->log;
}

Workers::Job& Workers::open_job() {
    std::lock_guard guard(lock_);
    // The unique_ptr keeps each Job at a fixed address while order_ grows and shrinks, so the
    // returned reference holds until report_ready pops the Job.
    order_.push_back(std::make_unique<Job>(live_));
    order_.back()->is_file = true;
    return *order_.back();
}

Reporter& Workers::job_reporter(Job& job) { return job.log; }

void Workers::close_job(Job& job) {
    std::lock_guard guard(lock_);
    job.done = true;
    report_ready();
}

void Workers::submit(Job& job, std::unique_ptr<PreparedScan> scan, std::uint64_t generation, const ColorTable& table,
                     int encode_threads, std::vector<std::string> outputs) {
    {
        std::lock_guard guard(lock_);
        job.outputs = std::move(outputs);
        job.scan = std::move(scan);
        job.generation = generation;
        job.table = table;
        job.encode_threads = encode_threads;
        queue_.push_back(&job);
        ++in_work_;
    }
    work_ready_.notify_one();
}

void Workers::report_ready() {
    // Only the calling thread reports, and only what no earlier file still
    // holds up; lock_ is held, which the reports do not need.
    while (!order_.empty() && order_.front()->done) {
        Job& job = *order_.front();
        job.log.replay(live_);
        // Only the first thumbnail in file order is kept; later ones go away with their Job.
        if (job.thumbnail && !thumbnail_) thumbnail_ = std::move(job.thumbnail);
        order_.pop_front();
    }
}

bool Workers::writing_any(const std::vector<std::string>& keys) {
    std::lock_guard guard(lock_);
    for (const auto& job : order_) {
        // A done or refused file no longer writes, and the Jobs holding run messages have no
        // outputs.
        if (!job->is_file || job->done) continue;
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
    // Reporting before the wait lets finished files out even when the wait is long.
    report_ready();
    job_done_.wait(guard, [&] { return in_work_ < count(); });
    report_ready();
}

void Workers::finish() {
    std::unique_lock guard(lock_);
    job_done_.wait(guard, [&] { return in_work_ == 0; });
    report_ready();
}

void Workers::work(int) {
    // Each worker has its own cache: entries are a function of the settings,
    // the colour table and the z ratio, so which worker maps a file changes
    // nothing but the time it takes.
    auto cache = std::make_unique<ColorCache>();
    // Set to all ones, so a new worker clears its cache on the first job unless that job's
    // generation has the same value.
    std::uint64_t generation = ~std::uint64_t{0};
    double last_z_ratio = std::nan("");
    while (true) {
        Job* job = nullptr;
        {
            std::unique_lock guard(lock_);
            work_ready_.wait(guard, [&] { return closing_ || !queue_.empty(); });
            // An empty queue after waking means closing_ is set, so the worker ends.
            if (queue_.empty()) return;
            job = queue_.front();
            queue_.pop_front();
        }
        if (job->generation != generation) {
            clear_color_cache(*cache);
            generation = job->generation;
        }
        job->thumbnail = finish_scan(*job->scan, *cache, last_z_ratio, job->table, job->log, job->encode_threads);
        job->scan.reset();  // the samples, pictures and the open file go at once
        {
            std::lock_guard guard(lock_);
            // done is set under lock_ only after finish_scan has filled the thumbnail and the log,
            // so report_ready never reads them while they are still being written.
            job->done = true;
            --in_work_;
        }
        job_done_.notify_all();
    }
}

}  // namespace dozaru
