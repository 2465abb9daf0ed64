// Helpers for the main window's tests: closing the modal boxes a test raises,
// recording the words of a run, and copies of the real scan files.
#pragma once

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

#include "main_window.h"
#include "run.h"

// Answers every message box as the user would, with OK, and keeps what it saw.
class BoxCloser : public QObject {
public:
    struct Seen {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
    };

    BoxCloser() {
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start(10);
    }
    QList<Seen> seen;
    QStringList menuTexts;

    QStringList texts() const {
        QStringList out;
        for (const Seen& box : seen) out << box.text;
        return out;
    }

private:
    void poll() {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
            if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
        }
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions()) menuTexts << (action->isSeparator() ? "-" : action->text());
            menu->close();
        }
    }
    QTimer timer_;
};

// Stands in for the engine and keeps the words of every run.
struct RunRecorder {
    QList<QStringList> runs;
    bool giveThumbnail = true;
    // When set, the real engine runs after the words are kept.
    bool realRun = false;

    ZArezivUda::Runner runner() {
        return [this](const dozaru::OptionList& options, dozaru::ScanInfo& info, dozaru::Reporter& reporter) {
            QStringList words;
            for (const std::string& word : options.words) words << QString::fromStdString(word);
            runs.append(words);
            if (realRun) return dozaru::run_conversion(options, info, reporter);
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
};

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
