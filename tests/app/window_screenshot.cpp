// Takes the README's pictures of the main window with a real recording: a
// copy of the scan is dropped on it, and the window is saved after the plain
// run, then flattened (Level poly2, Align mdiff) with its figure, auto-ranged
// in Gold, at the size the window chooses and at 1600 x 1000. With a fifth
// name it also drops a folder of generated scans and saves the window while
// their run goes on.
// Fails when a picture does not show the preview it should.
// window_screenshot <scan file> <plain.png> <flattened.png> <large.png> [<running.png>]
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QMimeData>
#include <QPalette>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <functional>

#include "main_window.h"
#include "preview_view.h"
#include "scan_builder.h"

namespace {

constexpr int timeout_ms = 60000;

// Runs the event loop until `done` holds, checking whenever something
// happened and at least every 20 ms; false after a minute.
bool waitUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms) return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Lets the layout and the paints that the last change asked for happen.
void settle() {
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
}

// Most of the picture's area has colours of its own: a preview that was never
// shown leaves the window's colour there (between two images of a double
// scan too, so one point in the middle would not tell).
bool previewOnScreen(ZArezivUda& window) {
    PreviewView* view = window.previewView();
    if (view->images().isEmpty()) return false;
    const QImage picture = view->grab().toImage();
    const QRect area = view->imageArea();
    if (area.isEmpty()) return false;
    const QRgb background = window.palette().color(QPalette::Window).rgb();
    const qreal ratio = picture.devicePixelRatio();
    int coloured = 0;
    int points = 0;
    for (int y = area.top(); y <= area.bottom(); y += 4)
        for (int x = area.left(); x <= area.right(); x += 4, ++points)
            if (picture.pixel(QPoint(x, y) * ratio) != background) ++coloured;
    return coloured * 2 > points;
}

bool save(ZArezivUda& window, const char* path) {
    const bool saved = window.grab().toImage().save(QString::fromLocal8Bit(path));
    std::fprintf(stderr, saved ? "wrote %s (%d x %d)\n" : "cannot write %s\n", path, window.width(), window.height());
    return saved;
}

void drop(ZArezivUda& window, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    const QPoint at(200, 150);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &dropped);
}

// As a user picks it: the window reacts to activated(), not to the index.
bool choose(ZArezivUda& window, const char* name, int index) {
    auto* combo = window.findChild<QComboBox*>(QString::fromLatin1(name));
    if (!combo || index < 0 || index >= combo->count()) {
        std::fprintf(stderr, "no such entry in %s\n", name);
        return false;
    }
    combo->setCurrentIndex(index);
    emit combo->activated(index);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr,
                     "usage: window_screenshot <scan file> <plain.png> <flattened.png> <large.png> [<running.png>]\n");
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
    int shown = 0;
    QObject::connect(&window, &ZArezivUda::previewShown, [&shown] { ++shown; });
    bool finished = false;
    QObject::connect(&window, &ZArezivUda::runFinished, [&finished] { finished = true; });
    window.show();
    settle();
    const QSize chosenSize = window.size();
    bool ok = true;
    const auto check = [&ok](bool holds, const char* what) {
        if (!holds) std::fprintf(stderr, "%s\n", what);
        ok = ok && holds;
    };
    // A warning box of a run would wait for a click that never comes: it is
    // a failure, told and closed.
    QTimer boxWatch;
    QObject::connect(&boxWatch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!box) return;
        const auto* message = qobject_cast<QMessageBox*>(box);
        std::fprintf(stderr, "a box came up: %s\n", qPrintable(message ? message->text() : box->windowTitle()));
        ok = false;
        box->reject();
    });
    boxWatch.start(200);

    // (a) The plain run.
    int seen = shown;
    drop(window, {QUrl::fromLocalFile(scan)});
    check(waitUntil([&] { return finished; }), "the run never ended");
    // Nothing converted leaves nothing to preview, and no later picture can show one.
    const bool converted = finished && !window.previewFile().isEmpty();
    check(converted, "the run converted nothing");
    check(converted && waitUntil([&] { return shown > seen && !window.previewPending(); }),
          "the preview of the run never came");
    settle();
    check(previewOnScreen(window), "the preview of the run is not on screen");
    ok = save(window, argv[2]) && ok;
    if (!converted) return 1;
    const QList<QImage> plain = window.previewView()->images();

    // (b) Flattened, with its figure, auto-ranged in a warm colour.
    seen = shown;
    auto* level = window.findChild<QComboBox*>(QStringLiteral("level_combo"));
    auto* align = window.findChild<QComboBox*>(QStringLiteral("align_combo"));
    auto* color = window.findChild<QComboBox*>(QStringLiteral("color_combo"));
    auto* figure = window.findChild<QCheckBox*>(QStringLiteral("figure_check"));
    auto* autorange = window.findChild<QCheckBox*>(QStringLiteral("autorange_check"));
    if (!level || !align || !color || !figure || !autorange) {
        std::fprintf(stderr, "the window lacks the flattening, colour or figure controls\n");
        return 1;
    }
    check(choose(window, "level_combo", level->findData(QStringLiteral("poly2"))) &&
              choose(window, "align_combo", align->findData(QStringLiteral("mdiff"))) &&
              choose(window, "color_combo", color->findText(QStringLiteral("Gold"))),
          "a choice is missing");
    if (!figure->isChecked()) figure->click();
    // The colours span the heights there are rather than the whole Z scale,
    // on which the flattened heights would be one colour.
    if (!autorange->isChecked()) autorange->click();
    check(window.settings().level == "poly2" && window.settings().align == "mdiff" &&
              window.settings().color_choice == "Gold" && !window.settings().figure.empty() &&
              window.settings().autorange,
          "the window did not take the choices");
    check(waitUntil([&] { return shown > seen && !window.previewPending(); }),
          "the preview never came after the choices");
    settle();
    check(previewOnScreen(window), "the flattened preview is not on screen");
    check(window.previewView()->images() != plain, "the preview did not change with the choices");
    ok = save(window, argv[3]) && ok;

    // (c) The same on a large screen.
    window.resize(1600, 1000);
    settle();
    check(window.size() == QSize(1600, 1000), "the window did not take the size 1600 x 1000");
    check(previewOnScreen(window), "the preview of the large window is not on screen");
    ok = save(window, argv[4]) && ok;

    // (d) A long run on the way: a folder of generated scans, long enough
    // that the progress shows.
    if (argc == 6) {
        window.resize(chosenSize);
        settle();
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
                write_bytes(
                    QStringLiteral("%1/synthetic-%2.001").arg(generated).arg(i, 3, 10, QLatin1Char('0')).toStdString(),
                    bytes);
        }
        finished = false;
        drop(window, {QUrl::fromLocalFile(generated)});
        auto* bar = window.findChild<QProgressBar*>(QStringLiteral("progress_bar"));
        const bool progressShown =
            waitUntil([&] { return finished || (bar && bar->isVisible() && bar->value() >= 20); }) && !finished;
        check(progressShown, "the progress bar never showed");
        if (progressShown) ok = save(window, argv[5]) && ok;
        // The run writes into the temporary folder: it ends before that goes.
        check(waitUntil([&] { return finished; }), "the long run never ended");
    }
    return ok ? 0 : 1;
}
