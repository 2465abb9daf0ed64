// Shows the main window, drops a copy of a scan file on it and saves what the
// window looks like: window_screenshot <scan file> <picture.png>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPalette>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <cstdio>

#include "main_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_screenshot <scan file> <picture.png>\n");
        return 2;
    }
    QTemporaryDir folder;
    const QString scan = folder.filePath(QFileInfo(QString::fromLocal8Bit(argv[1])).fileName());
    if (!folder.isValid() || !QFile::copy(QString::fromLocal8Bit(argv[1]), scan)) {
        std::fprintf(stderr, "cannot copy %s\n", argv[1]);
        return 1;
    }
    QFile::setPermissions(scan, QFile::ReadOwner | QFile::WriteOwner);

    ZArezivUda window;
    window.show();
    QTimer::singleShot(300, &window, [&] {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(scan)});
        const QPoint at(200, 150);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &drop);
        QTimer::singleShot(300, &window, [&] {
            const QImage picture = window.grab().toImage();
            const bool saved = picture.save(QString::fromLocal8Bit(argv[2]));
            std::fprintf(stderr, saved ? "wrote %s\n" : "cannot write %s\n", argv[2]);
            // A loose check that the picture shows a converted scan: the
            // preview square no longer has the colour of the window behind it.
            const QPoint centre = ZArezivUda::preview_origin + QPoint(64, 64);
            const QColor background = window.palette().color(QPalette::Window);
            const bool previewShown = picture.pixelColor(centre * picture.devicePixelRatio()) != background;
            if (!previewShown) std::fprintf(stderr, "the preview still has the window's colour\n");
            app.exit(saved && previewShown && !window.lastFileList().isEmpty() ? 0 : 1);
        });
    });
    return app.exec();
}
