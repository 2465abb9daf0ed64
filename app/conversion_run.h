// One conversion run on a thread of its own, so that the window keeps
// answering: the engine's reports are gathered here and handed to the window
// on its own thread.
#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

#include "base/engine_state.h"
#include "base/records.h"
#include "run/report.h"

class QThread;

class ConversionRun : public QObject {
    Q_OBJECT
public:
    // The engine's run unless a test puts its own in.
    using Runner = std::function<std::unique_ptr<dozaru::Thumbnail>(const dozaru::OptionList&, dozaru::ScanInfo&,
                                                                    dozaru::Reporter&, dozaru::EngineState&)>;

    static constexpr std::size_t output_kinds = 5;

    struct Progress {
        int done = 0;     // files finished, whatever their outcome
        int known = 0;    // files the run has learnt of so far
        int written = 0;  // every output written
        int skipped = 0;  // refused before any output
        int failed = 0;   // converted, but an output could not be written
        int upToDate = 0; // passed over: its outputs were newer than it
        int withoutChannel = 0;  // of the skipped: none of the chosen channels in it
        // The files written, by kind (indexed by dozaru::OutputKind).
        std::array<int, output_kinds> outputs{};
        QString current;  // the file the run has reached
    };

    // The state is the window's and must outlive the run.
    ConversionRun(Runner runner, dozaru::OptionList options, dozaru::EngineState& state, QObject* parent = nullptr);
    // Stops the run after the file in progress and waits for it.
    ~ConversionRun() override;

    void start();
    // The run ends before its next file; files already written stay.
    void requestStop();
    bool stopRequested() const { return stop_.load(); }
    bool isFinished() const;

    Progress progress() const;
    // Only once finished() has come.
    std::unique_ptr<dozaru::Thumbnail> takeThumbnail() { return std::move(thumbnail_); }
    const dozaru::ScanInfo& info() const { return info_; }
    QList<dozaru::FileWarning> warnings() const;
    // The files converted so far, in the run's order.
    QStringList converted() const;

signals:
    // On the window's thread; several reports may be folded into one.
    void progressed();
    void finished();

private:
    class Reporter;
    void work();
    // Posts one progressed() to the window's thread unless one is on its way.
    void announce();

    Runner runner_;
    const dozaru::OptionList options_;
    dozaru::EngineState& state_;
    std::unique_ptr<Reporter> reporter_;
    QThread* thread_ = nullptr;

    std::atomic<bool> stop_{false};
    mutable std::atomic<bool> progressPending_{false};
    mutable QMutex mutex_;  // guards progress_, warnings_ and converted_
    Progress progress_;
    QList<dozaru::FileWarning> warnings_;
    QStringList converted_;

    // Written by the worker, read only after it has ended.
    dozaru::ScanInfo info_;
    std::unique_ptr<dozaru::Thumbnail> thumbnail_;
    bool finished_ = false;
};
