// Shows the main window, drops a copy of a scan file on it and saves what the
// window looks like: window_screenshot <scan file> <picture.png>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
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
            const bool saved = window.grab().save(QString::fromLocal8Bit(argv[2]));
            std::fprintf(stderr, saved ? "wrote %s\n" : "cannot write %s\n", argv[2]);
            app.exit(saved && !window.lastFileList().isEmpty() ? 0 : 1);
        });
    });
    return app.exec();
}
