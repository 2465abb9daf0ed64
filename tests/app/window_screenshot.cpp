// Shows the main window, drops a copy of a scan file and a folder of generated
// scans on it, and saves what the window looks like during the run and after:
// window_screenshot <scan file> <after.png> [<during.png>]
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QPalette>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <cstdio>

#include "main_window.h"
#include "scan_builder.h"

namespace {

bool save(ZArezivUda& window, const char* path) {
    const bool saved = window.grab().toImage().save(QString::fromLocal8Bit(path));
    std::fprintf(stderr, saved ? "wrote %s\n" : "cannot write %s\n", path);
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: window_screenshot <scan file> <after.png> [<during.png>]\n");
        return 2;
    }
    QTemporaryDir folder;
    const QString scan = folder.filePath(QFileInfo(QString::fromLocal8Bit(argv[1])).fileName());
    if (!folder.isValid() || !QFile::copy(QString::fromLocal8Bit(argv[1]), scan)) {
        std::fprintf(stderr, "cannot copy %s\n", argv[1]);
        return 1;
    }
    QFile::setPermissions(scan, QFile::ReadOwner | QFile::WriteOwner);
    // A folder long enough to convert that the progress shows.
    const QString generated = folder.filePath(QStringLiteral("generated"));
    QDir().mkpath(generated);
    {
        using namespace dozaru::fixtures;
        ScanFile file;
        file.header_lines = standard_header(8192, 320, 1, 150.0);
        file.padded_header_length = 8192;
        file.images = {smooth_surface(320, 7)};
        const std::string bytes = file.bytes();
        for (int i = 0; i < 300; ++i)
            write_bytes(QStringLiteral("%1/synthetic-%2.001").arg(generated).arg(i, 3, 10, QLatin1Char('0')).toStdString(),
                        bytes);
    }

    ZArezivUda window;
    window.show();
    bool savedDuring = argc == 3;
    bool progressShown = argc == 3;
    QObject::connect(&window, &ZArezivUda::runFinished, &window, [&] {
        QTimer::singleShot(300, &window, [&] {
            const bool saved = save(window, argv[2]);
            // A loose check that the pictures show a run: the preview square
            // no longer has the colour of the window behind it, and the
            // progress was on screen.
            const QImage picture = window.grab().toImage();
            const QPoint centre = window.previewView()->geometry().center();
            const QColor background = window.palette().color(QPalette::Window);
            const bool previewShown = picture.pixelColor(centre * picture.devicePixelRatio()) != background;
            if (!previewShown) std::fprintf(stderr, "the preview still has the window's colour\n");
            if (!progressShown) std::fprintf(stderr, "the progress bar never showed\n");
            app.exit(saved && savedDuring && previewShown && progressShown ? 0 : 1);
        });
    });
    QTimer::singleShot(300, &window, [&] {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(scan), QUrl::fromLocalFile(generated)});
        const QPoint at(200, 150);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &drop);
        if (argc == 4) {
            // Once the progress has been on screen for a moment.
            auto* watch = new QTimer(&window);
            QObject::connect(watch, &QTimer::timeout, &window, [&, watch] {
                auto* bar = window.findChild<QProgressBar*>(QStringLiteral("progress_bar"));
                if (!window.isConverting() || !bar || !bar->isVisible() || bar->value() < 20) return;
                watch->stop();
                progressShown = true;
                savedDuring = save(window, argv[3]);
            });
            watch->start(20);
        }
    });
    return app.exec();
}
