#include "conversion_run.h"

#include <QFile>
#include <QMutexLocker>
#include <QThread>

#include "run/run.h"

static_assert(static_cast<std::size_t>(dozaru::OutputKind::record) + 1 == ConversionRun::output_kinds,
              "a count for every kind of output");

// Called on the worker thread: it only records, never waits for the user.
class ConversionRun::Reporter : public dozaru::Reporter {
public:
    explicit Reporter(ConversionRun& run) : run_(run) {}

    void file_warning(const dozaru::FileWarning& warning) override {
        QMutexLocker lock(&run_.mutex_);
        run_.warnings_.append(warning);
    }

    void notice(const dozaru::Notice& notice) override {
        if (notice.kind == dozaru::NoticeKind::no_chosen_channel) {
            QMutexLocker lock(&run_.mutex_);
            ++run_.progress_.withoutChannel;
        }
        dozaru::Reporter::notice(notice);
    }

    void file_reported(const dozaru::FileReport& report) override {
        {
            QMutexLocker lock(&run_.mutex_);
            for (const dozaru::OutputRecord& output : report.outputs) {
                const auto kind = static_cast<std::size_t>(output.kind);
                if (kind < output_kinds) ++run_.progress_.outputs[kind];
            }
        }
        dozaru::Reporter::file_reported(report);
    }

    void file_finished(const std::string& path, dozaru::FileOutcome outcome) override {
        {
            QMutexLocker lock(&run_.mutex_);
            Progress& progress = run_.progress_;
            ++progress.done;
            // A name the run refused before learning of it still counts.
            if (progress.known < progress.done) progress.known = progress.done;
            switch (outcome) {
            case dozaru::FileOutcome::converted: ++progress.written; break;
            case dozaru::FileOutcome::skipped:
            case dozaru::FileOutcome::passed_over: ++progress.skipped; break;
            case dozaru::FileOutcome::write_failed: ++progress.failed; break;
            case dozaru::FileOutcome::up_to_date: ++progress.upToDate; break;
            case dozaru::FileOutcome::other_shard: break;
            }
            progress.current = QFile::decodeName(QByteArray::fromStdString(path));
            // Files with pictures, which the window can preview.
            if (outcome == dozaru::FileOutcome::converted || outcome == dozaru::FileOutcome::write_failed)
                run_.converted_.append(progress.current);
        }
        run_.announce();
    }

    void files_found(std::size_t count) override {
        {
            QMutexLocker lock(&run_.mutex_);
            run_.progress_.known += static_cast<int>(count);
        }
        run_.announce();
    }

    bool stop_requested() override { return run_.stop_.load(); }

private:
    ConversionRun& run_;
};

ConversionRun::ConversionRun(Runner runner, dozaru::OptionList options, dozaru::EngineState& state, QObject* parent)
    : QObject(parent),
      runner_(std::move(runner)),
      options_(std::move(options)),
      state_(state),
      reporter_(std::make_unique<Reporter>(*this)) {}

ConversionRun::~ConversionRun() {
    if (thread_) {
        requestStop();
        thread_->wait();
        delete thread_;
    }
}

void ConversionRun::start() {
    if (thread_) return;
    thread_ = QThread::create([this] { work(); });
    // Queued to this object's thread: the window learns of the end in its
    // own event loop, after every progress report.
    connect(thread_, &QThread::finished, this, [this] {
        finished_ = true;
        emit finished();
    });
    thread_->start();
}

void ConversionRun::work() {
    thumbnail_ = runner_ ? runner_(options_, info_, *reporter_, state_)
                         : dozaru::run_conversion(options_, info_, *reporter_, state_);
}

void ConversionRun::announce() {
    if (progressPending_.exchange(true)) return;
    QMetaObject::invokeMethod(this, [this] { emit progressed(); }, Qt::QueuedConnection);
}

void ConversionRun::requestStop() { stop_.store(true); }

bool ConversionRun::isFinished() const { return finished_; }

ConversionRun::Progress ConversionRun::progress() const {
    // The next report may announce again.
    progressPending_.store(false);
    QMutexLocker lock(&mutex_);
    return progress_;
}

QStringList ConversionRun::converted() const {
    QMutexLocker lock(&mutex_);
    return converted_;
}

QList<dozaru::FileWarning> ConversionRun::warnings() const {
    QMutexLocker lock(&mutex_);
    return warnings_;
}
