// Drop-to-preview time of the main window against the engine's own run.
// Converts copies of the 512 x 512 real scans, alternating a bare
// run_conversion with the window's ConvertFiles (a run on its worker thread,
// until the window has taken the result) plus its paints, with the same words,
// and prints the medians and their ratio, and the time until the preview made
// again from memory is on screen. Then, over a folder of many copies, how long
// the window's event loop stood still while the run went on (the window test
// fails only on a frozen window, seconds).
// Last, the live preview: the time from a setting change to the window's
// previewShown, on a real 512 x 512 double image and a generated
// 2048 x 2048 one, with the longest stall of the event loop meanwhile. The
// changes are combo choices, which render at once; typed text would first
// wait for the typing pause (ZArezivUda::typing_pause_ms), which is not the
// render's cost.
// Usage: window_bench [real-scans folder] [rounds]
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "main_window.h"
#include "run/run.h"
#include "scan_builder.h"

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The value below which the share `part` (0 to 1) of the values lie.
double percentile(std::vector<double> values, double part) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(part * values.size()))];
}

// Progress lines go nowhere, for both sides alike; file warnings would stop
// the measurement, so they are counted instead.
class QuietReporter : public dozaru::Reporter {
public:
    void file_warning(const dozaru::FileWarning&) override { ++warnings; }
    void print(const std::string&) override {}
    int warnings = 0;
};

// Runs the event loop until the window has emitted previewShown more than
// `seen` times (`shown` counts them); false after a minute without it.
bool waitForPreview(ZArezivUda& window, const int& shown, int seen) {
    QEventLoop loop;
    QObject::connect(&window, &ZArezivUda::previewShown, &loop, &QEventLoop::quit);
    bool late = false;
    QTimer::singleShot(60000, &loop, [&] {
        late = true;
        loop.quit();
    });
    while (shown <= seen && !late) loop.exec();
    return !late;
}

void runEventLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Asks the event loop for a turn every 5 ms; between begin() and end() the
// longest gap between turns is how long the window stood still.
class StallWatch {
public:
    StallWatch() {
        ticker_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker_, &QTimer::timeout, [this] {
            const double now = clock_.nsecsElapsed() / 1e6;
            if (watching_) longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
        clock_.start();
        ticker_.start(5);
    }
    void begin() {
        longest_ = 0;
        watching_ = true;
    }
    double end() {
        watching_ = false;
        return longest_;
    }

private:
    QTimer ticker_;
    QElapsedTimer clock_;
    double last_ = 0;
    double longest_ = 0;
    bool watching_ = false;
};

// The choices of one combo entry, made again and again from the other one.
struct EntryFigures {
    double first = 0;             // the first choice: fresh memory, cold caches
    std::vector<double> shown;    // the later ones, choice to previewShown
    std::vector<double> painted;  // and the paint that follows
    double longestStall = 0;      // over all of them, the first too
};

struct ChoiceFigures {
    EntryFigures entries[2];
    int composed = 0;   // pictures the preview composed meanwhile
    bool lost = false;  // a preview never came
};

// As a user picks the entry: the window reacts to activated(), not to the index.
void choose(QComboBox* combo, int index) {
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

// Chooses the two entries of the combo by turns, `rounds` + 1 times each,
// each timed until the window shows the preview and until it has painted
// it. Between the choices the event loop idles for a moment, so that each
// render starts from a quiet window and the paint's own stall is seen.
ChoiceFigures timeChoices(ZArezivUda& window, const int& shown, StallWatch& watch, QComboBox* combo,
                          const int (&entries)[2], int rounds) {
    ChoiceFigures figures;
    const int composedBefore = window.previewBuilds();
    for (int turn = 0; turn < 2 * (rounds + 1); ++turn) {
        EntryFigures& entry = figures.entries[turn % 2];
        const int seen = shown;
        watch.begin();
        QElapsedTimer timer;
        timer.start();
        choose(combo, entries[turn % 2]);
        if (!waitForPreview(window, shown, seen)) {
            watch.end();
            figures.lost = true;
            return figures;
        }
        const double shownMs = timer.nsecsElapsed() / 1e6;
        QCoreApplication::processEvents();
        const double paintedMs = timer.nsecsElapsed() / 1e6;
        runEventLoopFor(30);
        entry.longestStall = std::max(entry.longestStall, watch.end());
        if (turn < 2) {
            entry.first = shownMs;
            continue;
        }
        entry.shown.push_back(shownMs);
        entry.painted.push_back(paintedMs);
    }
    figures.composed = window.previewBuilds() - composedBefore;
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window starts from its own defaults, whatever a session has kept,
    // and keeps nothing of this one.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    const QString scans = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(DOZARU_REAL_SCANS);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    QTemporaryDir folder;
    QStringList names;
    for (const char* file : {"v5.12-height-amplitude-512.001", "v5.31-height-amplitude-512.003"}) {
        const QString target = folder.filePath(QString::fromLatin1(file));
        if (!QFile::copy(scans + QLatin1Char('/') + QLatin1String(file), target)) {
            std::fprintf(stderr, "cannot copy %s from %s\n", file, qPrintable(scans));
            return 1;
        }
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        names << QLatin1Char('"') + target + QLatin1Char('"');
    }

    ZArezivUda window;
    int shown = 0;
    QObject::connect(&window, &ZArezivUda::previewShown, [&shown] { ++shown; });
    QuietReporter quiet;
    dozaru::EngineState engineState;
    // Both sides report to the same quiet reporter; the window's own one only
    // adds its bookkeeping of progress, which is part of its cost.
    window.setRunner([&quiet](const dozaru::OptionList& options, dozaru::ScanInfo& info, dozaru::Reporter& reporter,
                              dozaru::EngineState& state) {
        struct Forward : dozaru::Reporter {
            dozaru::Reporter& window;
            QuietReporter& quiet;
            Forward(dozaru::Reporter& w, QuietReporter& q) : window(w), quiet(q) {}
            void file_warning(const dozaru::FileWarning& warning) override { quiet.file_warning(warning); }
            void print(const std::string&) override {}
            void file_finished(const std::string& path, dozaru::FileOutcome outcome) override {
                window.file_finished(path, outcome);
            }
            void files_found(std::size_t count) override { window.files_found(count); }
            bool stop_requested() override { return window.stop_requested(); }
        } forward(reporter, quiet);
        return dozaru::run_conversion(options, info, forward, state);
    });
    window.show();
    QCoreApplication::processEvents();

    // Runs `name` (quoted) in the window until its preview is on screen;
    // false if that never came.
    const auto convertInWindow = [&](const QString& name) {
        const int seen = shown;
        QEventLoop untilAdopted;
        QObject::connect(&window, &ZArezivUda::runFinished, &untilAdopted, &QEventLoop::quit);
        window.ConvertFiles({name});
        if (window.isConverting()) untilAdopted.exec();
        return waitForPreview(window, shown, seen);
    };

    // The files take turns, so that each window run previews another file
    // than the last one and makes its preview again.
    const int fileCount = static_cast<int>(names.size());
    std::vector<dozaru::OptionList> options;
    for (const QString& name : names) {
        std::vector<std::string> plain{QFile::encodeName(name).toStdString()};
        options.push_back(dozaru::app::option_words(dozaru::app::WindowSettings{}, plain));
    }
    std::vector<std::vector<double>> engine(names.size()), taken(names.size()), paint(names.size()),
        previewed(names.size());
    for (int round = 0; round < rounds + 1; ++round) {
        for (int i = 0; i < fileCount; ++i) {
            QElapsedTimer timer;
            double engineMs = 0;
            double windowMs = 0;
            double paintMs = 0;
            double previewMs = 0;
            const auto runEngine = [&] {
                timer.start();
                dozaru::ScanInfo info;
                const auto thumbnail = dozaru::run_conversion(options[i], info, quiet, engineState);
                engineMs = timer.nsecsElapsed() / 1e6;
            };
            const auto runWindow = [&] {
                const int seen = shown;
                timer.start();
                QEventLoop untilAdopted;
                QObject::connect(&window, &ZArezivUda::runFinished, &untilAdopted, &QEventLoop::quit);
                window.ConvertFiles({names[i]});
                if (window.isConverting()) untilAdopted.exec();
                const qint64 converted = timer.nsecsElapsed();
                // The paints that the run's end asked for, as the event loop
                // would make them.
                QCoreApplication::processEvents();
                windowMs = timer.nsecsElapsed() / 1e6;
                paintMs = (timer.nsecsElapsed() - converted) / 1e6;
                // The drop ends with the file's preview, made again from
                // memory, on screen.
                if (!waitForPreview(window, shown, seen)) {
                    std::fprintf(stderr, "no preview of %s\n", qPrintable(names[i]));
                    std::exit(1);
                }
                QCoreApplication::processEvents();
                previewMs = timer.nsecsElapsed() / 1e6;
            };
            // Alternating which side goes first keeps the file cache from
            // favouring one of them.
            if ((round + i) % 2) {
                runEngine();
                runWindow();
            } else {
                runWindow();
                runEngine();
            }
            if (round == 0) continue;  // warm-up: caches and first allocations
            engine[i].push_back(engineMs);
            taken[i].push_back(windowMs);
            paint[i].push_back(paintMs);
            previewed[i].push_back(previewMs);
        }
    }
    std::printf("%-34s %10s %10s %8s %9s %11s\n", "file", "engine ms", "window ms", "ratio", "paint ms",
                "preview ms");
    double engineTotal = 0;
    double windowTotal = 0;
    for (int i = 0; i < fileCount; ++i) {
        const double e = median(engine[i]);
        const double w = median(taken[i]);
        engineTotal += e;
        windowTotal += w;
        std::printf("%-34s %10.2f %10.2f %8.3f %9.2f %11.2f\n",
                    qPrintable(QDir(folder.path()).relativeFilePath(names[i].mid(1).chopped(1))), e, w, w / e,
                    median(paint[i]), median(previewed[i]));
    }
    std::printf("%-34s %10.2f %10.2f %8.3f  (medians of %d rounds; window adds %.1f%%)\n", "both", engineTotal,
                windowTotal, windowTotal / engineTotal, rounds, (windowTotal / engineTotal - 1) * 100);
    std::printf("(window ms: until the run's result is taken and painted; preview ms: until the file's preview,\n"
                " made again from memory after the run, is on screen)\n");
    // One picture composed per run shows that every run's preview reached the screen.
    std::printf("preview pictures composed: %d for %d window runs\n", window.previewBuilds(),
                fileCount * (rounds + 1));

    // The event loop during a long run: a timer asks for a turn every 10 ms,
    // and each gap between turns beyond that is time the window stood still.
    QTemporaryDir many;
    constexpr int copies = 40;
    for (int i = 0; i < copies; ++i) {
        const QString source = names[i % fileCount].mid(1).chopped(1);
        QFile::copy(source, many.filePath(QStringLiteral("copy%1.001").arg(i, 3, 10, QLatin1Char('0'))));
    }
    std::vector<double> gaps;
    QElapsedTimer clock;
    double lastTurn = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double now = clock.nsecsElapsed() / 1e6;
        if (window.isConverting()) gaps.push_back(now - lastTurn);
        lastTurn = now;
    });
    QEventLoop untilAdopted;
    QObject::connect(&window, &ZArezivUda::runFinished, &untilAdopted, &QEventLoop::quit);
    const int shownBeforeLongRun = shown;
    clock.start();
    ticker.start(10);
    window.ConvertFiles({QLatin1Char('"') + many.path() + QLatin1Char('"')}, true);
    if (window.isConverting()) untilAdopted.exec();
    ticker.stop();
    const double runMs = clock.nsecsElapsed() / 1e6;
    if (gaps.empty()) {
        std::printf("event loop during a run of %d files: the run ended before the first turn (%.1f ms)\n", copies,
                    runMs);
    } else {
        const auto over = std::count_if(gaps.begin(), gaps.end(), [](double gap) { return gap > 100; });
        std::printf("event loop during a run of %d files (%.0f ms, a turn asked for every 10 ms): "
                    "median gap %.1f ms, 99th percentile %.1f ms, longest %.1f ms, %d of %d gaps over 100 ms\n",
                    copies, runMs, median(gaps), percentile(gaps, 0.99),
                    *std::max_element(gaps.begin(), gaps.end()), static_cast<int>(over), static_cast<int>(gaps.size()));
    }
    // Its preview comes after it, and must not be taken for the next one's.
    waitForPreview(window, shown, shownBeforeLongRun);

    // The live preview after a setting change. Combo choices render at once;
    // typed text waits for the typing pause first, which is a choice of the
    // window and not the cost of a render, so none is measured here.
    QTemporaryDir large;
    const QString generated = large.filePath(QStringLiteral("generated-2048.001"));
    {
        using namespace dozaru::fixtures;
        ScanFile file;
        file.header_lines = standard_header(8192, 2048, 2, 150.0);
        file.padded_header_length = 8192;
        file.images = {smooth_surface(2048, 3), smooth_surface(2048, 4)};
        if (!write_bytes(generated.toStdString(), file.bytes())) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(generated));
            return 1;
        }
    }
    auto* level = window.findChild<QComboBox*>(QStringLiteral("level_combo"));
    auto* color = window.findChild<QComboBox*>(QStringLiteral("color_combo"));
    const int none = level ? level->findData(QString()) : -1;
    const int plane = level ? level->findData(QStringLiteral("plane")) : -1;
    const int gold = color ? color->findText(QStringLiteral("Gold")) : -1;
    const int viridis = color ? color->findText(QStringLiteral("Viridis")) : -1;
    if (std::min({none, plane, gold, viridis}) < 0) {
        std::fprintf(stderr, "the window lacks the level or colour choices measured\n");
        return 1;
    }
    struct Subject {
        const char* label;
        QString name;
        double targetMs;
    };
    const Subject subjects[] = {{"real 512 x 512, two images", names[0], 50},
                                {"generated 2048 x 2048, two images", QLatin1Char('"') + generated + QLatin1Char('"'),
                                 250}};
    struct Choice {
        const char* label;
        QComboBox* combo;
        int entries[2];  // chosen by turns, the first from the window's default
    };
    const Choice choices[] = {{"level", level, {plane, none}}, {"colour", color, {gold, viridis}}};
    constexpr double stallLimitMs = 100;
    std::printf("\npreview after a setting change: medians of %d choices of each entry after a first one; "
                "stall: the longest gap of the event loop, asked for a turn every 5 ms, the first choice too\n",
                rounds);
    std::printf("%-34s %-22s %9s %11s %9s %11s %9s  %s\n", "image", "choice", "shown ms", "slowest ms", "first ms",
                "painted ms", "stall ms", "targets");
    StallWatch watch;
    bool allMet = true;
    for (const Subject& subject : subjects) {
        if (!convertInWindow(subject.name)) {
            std::fprintf(stderr, "no preview of %s\n", qPrintable(subject.name));
            return 1;
        }
        for (const Choice& choice : choices) {
            const int before = choice.combo->currentIndex();
            const ChoiceFigures figures = timeChoices(window, shown, watch, choice.combo, choice.entries, rounds);
            if (figures.lost) {
                std::fprintf(stderr, "no preview after a choice of %s\n", choice.label);
                return 1;
            }
            for (int e = 0; e < 2; ++e) {
                const EntryFigures& entry = figures.entries[e];
                const QString from = choice.combo->itemText(choice.entries[1 - e]);
                const QString label = QStringLiteral("%1 %2 -> %3")
                                          .arg(QLatin1String(choice.label), from,
                                               choice.combo->itemText(choice.entries[e]));
                const double shownMs = median(entry.shown);
                const bool met = shownMs <= subject.targetMs && entry.longestStall <= stallLimitMs;
                allMet = allMet && met;
                std::printf("%-34s %-22s %9.2f %11.2f %9.2f %11.2f %9.1f  %s (%.0f ms, stall %.0f ms)\n", subject.label,
                            qPrintable(label), shownMs, *std::max_element(entry.shown.begin(), entry.shown.end()),
                            entry.first, median(entry.painted), entry.longestStall, met ? "met" : "MISSED",
                            subject.targetMs, stallLimitMs);
            }
            if (figures.composed < 2 * (rounds + 1))
                std::printf("  (the preview composed %d pictures for %d choices: some were never painted)\n",
                            figures.composed, 2 * (rounds + 1));
            // Back to the default for the next choice, untimed.
            if (choice.combo->currentIndex() != before) {
                const int seen = shown;
                choose(choice.combo, before);
                waitForPreview(window, shown, seen);
            }
        }
    }
    std::printf("targets %s\n", allMet ? "all met" : "missed (see above)");
    if (quiet.warnings) std::printf("warnings from the engine: %d\n", quiet.warnings);
    return 0;
}
