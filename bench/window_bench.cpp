// Drop-to-preview time of the main window against the engine's own run.
// Converts copies of the 512 x 512 real scans, alternating a bare
// run_conversion with the window's ConvertFiles (a run on its worker thread,
// until the window has taken the result) plus its paints, with the same words,
// and prints the medians and their ratio. Then, over a folder of many copies,
// how long the window's event loop stood still while the run went on (the
// window test fails only on a frozen window, seconds).
// Usage: window_bench [real-scans folder] [rounds]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "main_window.h"
#include "run.h"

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

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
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

    std::printf("%-34s %10s %10s %8s %9s\n", "file", "engine ms", "window ms", "ratio", "paint ms");
    double engineTotal = 0;
    double windowTotal = 0;
    for (const QString& name : names) {
        std::vector<std::string> plain{QFile::encodeName(name).toStdString()};
        const dozaru::OptionList options = dozaru::app::option_words(dozaru::app::WindowSettings{}, plain);
        std::vector<double> engine, shown, paint;
        for (int round = 0; round < rounds + 1; ++round) {
            QElapsedTimer timer;
            double engineMs = 0;
            double windowMs = 0;
            double paintMs = 0;
            const auto runEngine = [&] {
                timer.start();
                dozaru::ScanInfo info;
                const auto thumbnail = dozaru::run_conversion(options, info, quiet, engineState);
                engineMs = timer.nsecsElapsed() / 1e6;
            };
            const auto runWindow = [&] {
                timer.start();
                QEventLoop untilAdopted;
                QObject::connect(&window, &ZArezivUda::runFinished, &untilAdopted, &QEventLoop::quit);
                window.ConvertFiles({name});
                if (window.isConverting()) untilAdopted.exec();
                const qint64 converted = timer.nsecsElapsed();
                // The drop ends with the preview on screen: the paints that
                // the run asked for, as the event loop would make them.
                QCoreApplication::processEvents();
                windowMs = timer.nsecsElapsed() / 1e6;
                paintMs = (timer.nsecsElapsed() - converted) / 1e6;
            };
            // Alternating which side goes first keeps the file cache from
            // favouring one of them.
            if (round % 2) {
                runEngine();
                runWindow();
            } else {
                runWindow();
                runEngine();
            }
            if (round == 0) continue;  // warm-up: caches and first allocations
            engine.push_back(engineMs);
            shown.push_back(windowMs);
            paint.push_back(paintMs);
        }
        const double e = median(engine);
        const double w = median(shown);
        engineTotal += e;
        windowTotal += w;
        std::printf("%-34s %10.2f %10.2f %8.3f %9.2f\n",
                    qPrintable(QDir(folder.path()).relativeFilePath(name.mid(1).chopped(1))), e, w, w / e,
                    median(paint));
    }
    std::printf("%-34s %10.2f %10.2f %8.3f  (medians of %d rounds; window adds %.1f%%)\n", "both", engineTotal,
                windowTotal, windowTotal / engineTotal, rounds, (windowTotal / engineTotal - 1) * 100);
    // One picture built per run shows that every run reached the screen.
    std::printf("preview pictures built: %d for %d window runs\n", window.previewBuilds(),
                static_cast<int>(names.size()) * (rounds + 1));

    // The event loop during a long run: a timer asks for a turn every 10 ms,
    // and each gap between turns beyond that is time the window stood still.
    QTemporaryDir many;
    constexpr int copies = 40;
    for (int i = 0; i < copies; ++i) {
        const QString source = names[i % names.size()].mid(1).chopped(1);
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
    if (quiet.warnings) std::printf("warnings from the engine: %d\n", quiet.warnings);
    return 0;
}
