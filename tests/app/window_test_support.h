// Helpers for the main window's tests: closing the modal boxes a test raises,
// recording the words of a run, and copies of the real scan files.
#pragma once

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>
#include <QMessageBox>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

#include "main_window.h"
#include "run/run.h"

// Answers every message box as the user would, with OK, and keeps what it saw.
class BoxCloser : public QObject {
public:
    struct Seen {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QString details;
    };

    BoxCloser() {
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start(10);
    }
    QList<Seen> seen;
    QStringList menuTexts;
    // The next context menu's entry of this text is chosen; others are closed.
    QString chooseInMenu;

    QStringList texts() const {
        QStringList out;
        for (const Seen& box : seen) out << box.text;
        return out;
    }

private:
    void poll() {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->detailedText()});
            if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
        }
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            QAction* chosen = nullptr;
            for (QAction* action : menu->actions()) {
                menuTexts << (action->isSeparator() ? "-" : action->text());
                if (!chooseInMenu.isEmpty() && action->text() == chooseInMenu) chosen = action;
            }
            chooseInMenu.clear();
            menu->close();
            if (chosen) chosen->trigger();
        }
    }
    QTimer timer_;
};

// Stands in for the engine and keeps the words of every run. The run calls
// it on its own thread.
struct RunRecorder {
    QList<QStringList> runs;
    bool giveThumbnail = true;
    // When set, the real engine runs after the words are kept.
    bool realRun = false;
    // Warnings the stand-in reports, as the engine would.
    QList<dozaru::FileWarning> warnings;
    // Reports of inputs the stand-in hands on, after the warnings.
    QList<dozaru::FileReport> reports;

    ZArezivUda::Runner runner() {
        return [this](const dozaru::OptionList& options, dozaru::ScanInfo& info, dozaru::Reporter& reporter,
                      dozaru::EngineState& state) {
            QStringList words;
            for (const std::string& word : options.words) words << QString::fromStdString(word);
            {
                QMutexLocker lock(&mutex);
                runs.append(words);
            }
            if (realRun) return dozaru::run_conversion(options, info, reporter, state);
            for (const dozaru::FileWarning& warning : std::as_const(warnings)) reporter.file_warning(warning);
            for (const dozaru::FileReport& report : std::as_const(reports)) dozaru::deliver(report, reporter);
            std::unique_ptr<dozaru::Thumbnail> thumbnail;
            if (giveThumbnail) {
                thumbnail = std::make_unique<dozaru::Thumbnail>();
                for (std::size_t i = 0; i < thumbnail->bytes.size(); i += 4) {
                    thumbnail->bytes[i] = 200;
                    thumbnail->bytes[i + 1] = 100;
                    thumbnail->bytes[i + 2] = 50;
                }
                info.samples_per_line = 64;
            }
            return thumbnail;
        };
    }
    QMutex mutex;
};

// Waits until the preview shows the settings in the fields; false when it
// did not in time.
inline bool previewSettled(ZArezivUda& window, int timeoutMs = 30000) {
    return QTest::qWaitFor([&] { return !window.previewPending(); }, timeoutMs);
}

// Starts a run (or lets a drop start one) and waits until the window has
// taken its result and previewed it; false when no run ended in time.
template <typename Start>
bool runAndWait(ZArezivUda& window, Start start, int timeoutMs = 30000) {
    QSignalSpy finished(&window, &ZArezivUda::runFinished);
    start();
    return (finished.count() > 0 || finished.wait(timeoutMs)) && previewSettled(window, timeoutMs);
}

inline bool convertAndWait(ZArezivUda& window, const QStringList& names) {
    return runAndWait(window, [&] { window.ConvertFiles(names); });
}

// A fresh clone may lack the real recordings beside it: the tests that need
// them are skipped then, naming the folder they looked in.
#define SKIP_WITHOUT_REAL_SCANS()                                                               \
    do {                                                                                        \
        if (!QFileInfo(QStringLiteral(DOZARU_REAL_SCANS)).isDir())                              \
            QSKIP("needs the real scan files in " DOZARU_REAL_SCANS " (cmake -DDOZARU_REAL_SCANS=...)"); \
    } while (false)

// Copies of the real scans in a folder of their own, removed afterwards.
class ScanCopies {
public:
    QString copy(const QString& name) {
        const QString target = dir_.filePath(name);
        QFile::copy(QStringLiteral(DOZARU_REAL_SCANS "/") + name, target);
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        return target;
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    bool valid() const { return dir_.isValid(); }

private:
    QTemporaryDir dir_;
};
