// The main window under the offscreen platform: layout, field checks,
// enabling, runs, Reload, drops and the preview.
#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>

#include <clocale>

#include "about_dialog.h"
#include "automation.h"
#include "spin_button.h"
#include "window_test_support.h"

namespace {

template <typename T>
T* child(ZArezivUda& window, const char* name) {
    T* widget = window.findChild<T*>(QLatin1String(name));
    if (!widget) qFatal("no control %s", name);
    return widget;
}

// Sends a drag and a drop of data onto the window as a file manager would.
bool dragAndDrop(ZArezivUda& window, QMimeData* data, Qt::KeyboardModifiers keys = Qt::NoModifier) {
    const QPoint at(200, 200);
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, data, Qt::LeftButton, keys);
    QCoreApplication::sendEvent(&window, &enter);
    if (!enter.isAccepted() || enter.dropAction() != Qt::CopyAction) return false;
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, data, Qt::LeftButton, keys);
    QCoreApplication::sendEvent(&window, &drop);
    return drop.isAccepted();
}

QMimeData* filesData(const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

QImage previewFromBuffer(const dozaru::Thumbnail& thumbnail) {
    QImage image(128, 128, QImage::Format_RGB32);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            const auto* p = &thumbnail.bytes[static_cast<std::size_t>(y * 128 + x) * 4];
            image.setPixel(x, y, qRgb(p[0], p[1], p[2]));
        }
    return image;
}

// The 128 x 128 square at (10, 10) of what the window shows.
QImage shownPreview(ZArezivUda& window) {
    return window.grab().toImage().copy(10, 10, 128, 128).convertToFormat(QImage::Format_RGB32);
}

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void layoutAndStartingState();
    void wordsFollowFields_data();
    void wordsFollowFields();
    void failedCheck_data();
    void failedCheck();
    void blanksAndShortestForm();
    void decimalCommaDesktop();
    void enablingRules();
    void reloadRepeatsLastNames();
    void enterAndEscape();
    void hiddenWhileClientHolds();
    void spinSteps();
    void contextMenuAndAboutButton();
    void dropOfRealScan();
    void dropOfThreeFiles();
    void dropWithoutFileList();
    void dropOnAField();

private:
    std::unique_ptr<ZArezivUda> window_;
    std::unique_ptr<BoxCloser> closer_;
    RunRecorder recorder_;
};

void TestMainWindow::init() {
    recorder_ = RunRecorder{};
    closer_ = std::make_unique<BoxCloser>();
    window_ = std::make_unique<ZArezivUda>();
    window_->setRunner(recorder_.runner());
    window_->show();
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
}

void TestMainWindow::cleanup() {
    window_.reset();
    closer_.reset();
}

void TestMainWindow::layoutAndStartingState() {
    ZArezivUda& w = *window_;
    QCOMPARE(w.windowTitle(), QString("Dozaru"));
    QCOMPARE(w.size(), QSize(416, 276));
    QCOMPARE(w.minimumSize(), w.maximumSize());
    const Qt::WindowFlags flags = w.windowFlags();
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QCOMPARE(w.windowType(), Qt::Window);  // a taskbar entry of its own
    QVERIFY(!w.windowIcon().isNull());
    QVERIFY(w.windowIcon().availableSizes().contains(QSize(16, 16)));
    QVERIFY(w.windowIcon().availableSizes().contains(QSize(32, 32)));

    // Dialog units to pixels: x * 6 / 4, y * 13 / 8, rounded.
    QCOMPARE(child<QFrame>(w, "preview_frame")->geometry(), QRect(8, 8, 132, 132));
    QCOMPARE(child<QGroupBox>(w, "info_group")->geometry(), QRect(8, 179, 398, 89));
    QCOMPARE(child<QPushButton>(w, "reload_button")->geometry(), QRect(330, 114, 75, 23));
    QCOMPARE(child<QPushButton>(w, "about_button")->geometry(), QRect(345, 197, 53, 65));
    // An up-down takes the right edge of its edit.
    const QRect brightness = child<QLineEdit>(w, "brightness_edit")->geometry();
    const QRect spin = child<SpinButton>(w, "brightness_spin")->geometry();
    QCOMPARE(brightness.left(), 224);
    QCOMPARE(spin.right(), 224 + 54 - 1);
    QCOMPARE(brightness.right() + 1, spin.left());

    auto* combo = child<QComboBox>(w, "color_combo");
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    QCOMPARE(items, QStringList({"Black & White", "Red", "Orange", "Green", "Teal", "Blue", "Purple", "Color Table"}));
    QCOMPARE(combo->currentText(), QString("Orange"));
    QCOMPARE(child<QLineEdit>(w, "z_range_edit")->text(), QString("100"));
    QCOMPARE(child<QLineEdit>(w, "brightness_edit")->text(), QString("50"));
    QCOMPARE(child<QLineEdit>(w, "color_table_edit")->text(), QString("0"));
    QCOMPARE(child<QLineEdit>(w, "color_offset_edit")->text(), QString("0"));
    QVERIFY(child<QCheckBox>(w, "ignore_z_range_check")->isChecked());
    QVERIFY(child<QCheckBox>(w, "compress_check")->isChecked());
    QVERIFY(!child<QCheckBox>(w, "split_check")->isChecked());
    for (const char* name : {"z_scale_label", "scan_size_label", "setpoint_label", "scan_rate_label", "samples_label",
                             "double_image_label", "file_name_label", "note_label"})
        QVERIFY2(child<QLabel>(w, name)->text().isEmpty(), name);
    QVERIFY(!child<QLineEdit>(w, "z_range_edit")->isEnabled());
    QVERIFY(!child<QLineEdit>(w, "color_table_edit")->isEnabled());
    QVERIFY(!child<QPushButton>(w, "reload_button")->isEnabled());

    // Tab order is the order of the original template.
    QStringList chain;
    for (QWidget* next = w.nextInFocusChain(); next != &w; next = next->nextInFocusChain())
        if (next->parentWidget() == &w && (next->focusPolicy() & Qt::TabFocus)) chain << next->objectName();
    QCOMPARE(chain, QStringList({"z_range_edit", "brightness_edit", "color_combo", "color_table_edit", "split_check",
                                 "ignore_z_range_check", "reload_button", "about_button", "color_offset_edit",
                                 "compress_check"}));

    // Before the first run the preview cannot be told from the window.
    const QImage shown = shownPreview(w);
    const QRgb background = w.palette().color(QPalette::Window).rgb();
    QCOMPARE(shown.pixel(0, 0), background);
    QCOMPARE(shown.pixel(127, 127), background);

    QVERIFY(w.about_box);
    QCOMPARE(w.about_box->parentWidget(), &w);
    QVERIFY(!w.about_box->isVisible());
}

void TestMainWindow::wordsFollowFields_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("word");
    QTest::newRow("starting values") << "" << 3 << "-color=Orange";
    QTest::newRow("z range on") << "clear ignore" << 1 << "-zrange=100.000000";
    QTest::newRow("black & white") << "choose 0" << 3 << "-bw";
    QTest::newRow("red") << "choose 1" << 3 << "-color=Red";
    QTest::newRow("purple") << "choose 6" << 3 << "-color=Purple";
    QTest::newRow("colour table") << "choose 7" << 3 << "-color=0";
    QTest::newRow("split") << "tick split" << 4 << "-split";
    QTest::newRow("no compression") << "untick compress" << 5 << "-nothing";
}

void TestMainWindow::wordsFollowFields() {
    QFETCH(QString, action);
    QFETCH(int, position);
    QFETCH(QString, word);
    ZArezivUda& w = *window_;
    if (action == "clear ignore") QTest::mouseClick(child<QCheckBox>(w, "ignore_z_range_check"), Qt::LeftButton, {}, QPoint(5, 8));
    if (action.startsWith("choose")) {
        auto* combo = child<QComboBox>(w, "color_combo");
        const int index = action.mid(7).toInt();
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    if (action == "tick split") child<QCheckBox>(w, "split_check")->setChecked(true);
    if (action == "untick compress") child<QCheckBox>(w, "compress_check")->setChecked(false);

    w.ConvertFiles({"\"/x/a.001\""});
    QCOMPARE(recorder_.runs.size(), 1);
    const QStringList words = recorder_.runs.first();
    QCOMPARE(words.size(), 8);
    QCOMPARE(words.at(position), word);
    QCOMPARE(words.first(), QString("dozaru.exe"));
    QCOMPARE(words.last(), QString("\"/x/a.001\""));
    QVERIFY(closer_->seen.isEmpty());
}

void TestMainWindow::failedCheck_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("expectedWords");  // positions 1, 2 and 5 and 6 of the run
    QTest::addColumn<QString>("shownAfter");
    // Offset 5 and compress off were typed too, after the failing field.
    QTest::newRow("brightness out of range")
        << "brightness_edit" << "150" << "Please enter an integer between 0 and 100."
        << QStringList{"-zrange=100.000000", "-brightness=150", "-compress", "-coloroffset=0"} << "150";
    QTest::newRow("brightness no integer")
        << "brightness_edit" << "abc" << "Please enter an integer."
        << QStringList{"-zrange=100.000000", "-brightness=50", "-compress", "-coloroffset=0"} << "50";
    QTest::newRow("z range no number")
        << "z_range_edit" << "abc" << "Please enter a number."
        << QStringList{"-zrange=100.000000", "-brightness=50", "-compress", "-coloroffset=0"} << "100";
    QTest::newRow("z range with separator")
        << "z_range_edit" << "1,000" << "Please enter a number."
        << QStringList{"-zrange=100.000000", "-brightness=50", "-compress", "-coloroffset=0"} << "100";
    QTest::newRow("z range word too long")
        << "z_range_edit" << "1e48" << "Please enter a number."
        << QStringList{"-zrange=100.000000", "-brightness=50", "-compress", "-coloroffset=0"} << "100";
    QTest::newRow("colour offset out of range")
        << "color_offset_edit" << "40000" << "Please enter an integer between -32768 and 32767."
        << QStringList{"-zrange=100.000000", "-brightness=50", "-compress", "-coloroffset=40000"} << "40000";
}

void TestMainWindow::failedCheck() {
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(QStringList, expectedWords);
    QFETCH(QString, shownAfter);
    ZArezivUda& w = *window_;
    QTest::mouseClick(child<QCheckBox>(w, "ignore_z_range_check"), Qt::LeftButton, {}, QPoint(5, 8));
    QVERIFY(child<QLineEdit>(w, "z_range_edit")->isEnabled());
    auto* edit = child<QLineEdit>(w, field.toLatin1().constData());
    if (field != "color_offset_edit") child<QLineEdit>(w, "color_offset_edit")->setText("5");
    child<QCheckBox>(w, "compress_check")->setChecked(false);
    edit->setText(typed);
    child<QComboBox>(w, "color_combo")->setFocus();

    w.ConvertFiles({"\"/x/a.001\""});

    QCOMPARE(closer_->texts(), QStringList{message});
    const BoxCloser::Seen& box = closer_->seen.first();
    QCOMPARE(box.title, QCoreApplication::applicationName());
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(w.focusWidget(), edit);
    QCOMPARE(edit->selectedText(), edit->text());

    // The run went ahead with the members as the failed read left them:
    // later fields kept their old values.
    QCOMPARE(recorder_.runs.size(), 1);
    const QStringList words = recorder_.runs.first();
    QCOMPARE((QStringList{words[1], words[2], words[5], words[6]}), expectedWords);
    QCOMPARE(edit->text(), shownAfter);
    QVERIFY(child<QCheckBox>(w, "compress_check")->isChecked());
}

void TestMainWindow::blanksAndShortestForm() {
    ZArezivUda& w = *window_;
    QTest::mouseClick(child<QCheckBox>(w, "ignore_z_range_check"), Qt::LeftButton, {}, QPoint(5, 8));
    child<QLineEdit>(w, "color_offset_edit")->setText(" 7 ");
    child<QLineEdit>(w, "z_range_edit")->setText("100.50");
    w.ConvertFiles({});
    QVERIFY(closer_->seen.isEmpty());
    QCOMPARE(recorder_.runs.first().at(1), QString("-zrange=100.500000"));
    QCOMPARE(recorder_.runs.first().at(6), QString("-coloroffset=7"));
    QCOMPARE(child<QLineEdit>(w, "color_offset_edit")->text(), QString("7"));
    QCOMPARE(child<QLineEdit>(w, "z_range_edit")->text(), QString("100.5"));
}

void TestMainWindow::decimalCommaDesktop() {
    // A desktop whose numbers use a decimal comma still gives the run points.
    const QLocale previousLocale;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const bool cLocaleChanged = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    ZArezivUda w;
    w.setRunner(recorder_.runner());
    QCOMPARE(child<QLineEdit>(w, "z_range_edit")->text(), QString("100"));
    child<QCheckBox>(w, "ignore_z_range_check")->setChecked(false);
    child<QLineEdit>(w, "z_range_edit")->setText("1234.5");
    w.ConvertFiles({});
    QLocale::setDefault(previousLocale);
    if (cLocaleChanged) std::setlocale(LC_ALL, "C");
    QVERIFY(closer_->seen.isEmpty());
    QCOMPARE(recorder_.runs.first().at(1), QString("-zrange=1234.500000"));
    QCOMPARE(child<QLineEdit>(w, "z_range_edit")->text(), QString("1234.5"));
}

void TestMainWindow::enablingRules() {
    ZArezivUda& w = *window_;
    auto* ignore = child<QCheckBox>(w, "ignore_z_range_check");
    auto* zRange = child<QLineEdit>(w, "z_range_edit");
    QTest::mouseClick(ignore, Qt::LeftButton, {}, QPoint(5, 8));
    QVERIFY(zRange->isEnabled());
    QTest::mouseClick(ignore, Qt::LeftButton, {}, QPoint(5, 8));
    QVERIFY(!zRange->isEnabled());

    auto* combo = child<QComboBox>(w, "color_combo");
    auto* table = child<QLineEdit>(w, "color_table_edit");
    for (int index : {7, 1, 7, 0}) {
        combo->setCurrentIndex(index);
        emit combo->activated(index);
        QCOMPARE(table->isEnabled(), index == 7);
    }
    // The handler decides from the choice even when another field fails.
    child<QLineEdit>(w, "brightness_edit")->setText("x");
    combo->setCurrentIndex(7);
    emit combo->activated(7);
    QCOMPARE(closer_->texts(), QStringList{"Please enter an integer."});
    QVERIFY(!table->isEnabled());  // the read stopped before the choice
    child<QLineEdit>(w, "brightness_edit")->setText("50");
    emit combo->activated(7);
    QVERIFY(table->isEnabled());
}

void TestMainWindow::reloadRepeatsLastNames() {
    ZArezivUda& w = *window_;
    auto* reload = child<QPushButton>(w, "reload_button");
    recorder_.giveThumbnail = false;
    w.ConvertFiles({"\"a\""});
    QVERIFY(!reload->isEnabled());
    recorder_.giveThumbnail = true;
    w.ConvertFiles({"\"a\"", "\"b\""});
    QVERIFY(reload->isEnabled());
    QCOMPARE(child<QLabel>(w, "samples_label")->text(), QString("Number of samples: 64"));
    recorder_.giveThumbnail = false;
    w.ConvertFiles({"\"c\""});
    QVERIFY(reload->isEnabled());
    QCOMPARE(child<QLabel>(w, "samples_label")->text(), QString("Number of samples: 64"));
    QTest::mouseClick(reload, Qt::LeftButton);
    QCOMPARE(recorder_.runs.size(), 4);
    QCOMPARE(recorder_.runs[3], recorder_.runs[2]);
    QCOMPARE(w.lastFileList(), QStringList{"\"c\""});
    // A changed field changes the repeated run.
    child<QLineEdit>(w, "brightness_edit")->setText("25");
    QTest::mouseClick(reload, Qt::LeftButton);
    QCOMPARE(recorder_.runs[4].at(2), QString("-brightness=25"));
    QCOMPARE(recorder_.runs[4].mid(7), QStringList{"\"c\""});
}

void TestMainWindow::enterAndEscape() {
    {
        ZArezivUda& w = *window_;
        auto* brightness = child<QLineEdit>(w, "brightness_edit");
        brightness->setText("500");
        brightness->setFocus();
        QTest::keyClick(brightness, Qt::Key_Return);
        QCOMPARE(closer_->texts(), QStringList{"Please enter an integer between 0 and 100."});
        QVERIFY(w.isVisible());
        brightness->setText("60");
        QTest::keyClick(brightness, Qt::Key_Return);
        QVERIFY(!w.isVisible());
        QCOMPARE(w.result(), int(QDialog::Accepted));
        QCOMPARE(w.settings().brightness, 60);
    }
    init();
    child<QLineEdit>(*window_, "brightness_edit")->setText("abc");
    QTest::keyClick(child<QLineEdit>(*window_, "brightness_edit"), Qt::Key_Escape);
    QVERIFY(!window_->isVisible());
    QCOMPARE(window_->result(), int(QDialog::Rejected));
    QVERIFY(closer_->seen.isEmpty());  // Escape reads nothing
}

void TestMainWindow::hiddenWhileClientHolds() {
    ZArezivUda& w = *window_;
    // Only whether a client holds the object counts here.
    alignas(VIdiridIviVureVedez) char stand_in[sizeof(VIdiridIviVureVedez)] = {};
    w.auto_proxy = reinterpret_cast<VIdiridIviVureVedez*>(stand_in);
    QVERIFY(!w.close_allowed());
    QVERIFY(!w.isVisible());
    w.show();
    QVERIFY(!w.close());
    QVERIFY(!w.isVisible());
    w.show();
    w.reject();
    QVERIFY(!w.isVisible());
    QCOMPARE(w.result(), 0);
    w.auto_proxy = nullptr;
    QVERIFY(w.close_allowed());
}

void TestMainWindow::spinSteps() {
    ZArezivUda& w = *window_;
    auto* offset = child<SpinButton>(w, "color_offset_spin");
    QCOMPARE(offset->buddy(), child<QLineEdit>(w, "color_offset_edit"));
    QCOMPARE((QList<int>{offset->incrementAfter(0), offset->incrementAfter(999), offset->incrementAfter(1000),
                         offset->incrementAfter(2000), offset->incrementAfter(3999), offset->incrementAfter(4000),
                         offset->incrementAfter(60000)}),
             (QList<int>{1, 1, 10, 100, 100, 500, 500}));
    QCOMPARE(offset->minimum(), -32768);
    QCOMPARE(offset->maximum(), 32767);
    offset->buddy()->setText("32700");
    offset->stepBy(1, 5000);
    QCOMPARE(offset->buddy()->text(), QString("32767"));
    offset->stepBy(-1, 0);
    QCOMPARE(offset->buddy()->text(), QString("32766"));

    // No thousands separator, so the field's own check takes what the spin wrote.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    auto* zSpin = child<SpinButton>(w, "z_range_spin");
    QCOMPARE(zSpin->maximum(), 32767);
    zSpin->buddy()->setText("999");
    zSpin->stepBy(1);
    QCOMPARE(zSpin->buddy()->text(), QString("1000"));
    child<QCheckBox>(w, "ignore_z_range_check")->setChecked(false);
    QVERIFY(w.updateData(true));
    QCOMPARE(w.settings().z_range, 1000.0);
    QLocale::setDefault(QLocale::c());

    // The arrow keys step the field they are pressed in, within its range.
    auto* brightness = child<QLineEdit>(w, "brightness_edit");
    brightness->setFocus();
    QTest::keyClick(brightness, Qt::Key_Up);
    QCOMPARE(brightness->text(), QString("51"));
    brightness->setText("100");
    QTest::keyClick(brightness, Qt::Key_Up);
    QCOMPARE(brightness->text(), QString("100"));
    QCOMPARE(child<SpinButton>(w, "color_table_spin")->maximum(), 20);
    // The other spins keep the usual speeds.
    QCOMPARE(child<SpinButton>(w, "brightness_spin")->incrementAfter(2500), 5);
}

void TestMainWindow::contextMenuAndAboutButton() {
    ZArezivUda& w = *window_;
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(300, 160), w.mapToGlobal(QPoint(300, 160)));
    QCoreApplication::sendEvent(&w, &event);
    QCOMPARE(closer_->menuTexts, QStringList({"-", "&About Dozaru..."}));
    QTest::mouseClick(child<QPushButton>(w, "about_button"), Qt::LeftButton);
    QVERIFY(w.about_box->isVisible());
    QVERIFY(!child<QPushButton>(w, "about_button")->icon().isNull());
}

void TestMainWindow::dropOfRealScan() {
    ScanCopies scans;
    QVERIFY(scans.valid());
    const QString path = scans.copy("v5.12-height-amplitude-512.001");
    ZArezivUda& w = *window_;
    recorder_.realRun = true;
    const int buildsBefore = w.previewBuilds();

    QVERIFY(dragAndDrop(w, filesData({path}), Qt::ControlModifier | Qt::ShiftModifier));
    QVERIFY(closer_->seen.isEmpty());
    QCOMPARE(recorder_.runs.size(), 1);
    QCOMPARE(recorder_.runs.first().mid(1),
             QStringList({"-nothing", "-brightness=50", "-color=Orange", "-nothing", "-compress", "-coloroffset=0",
                          "\"" + path + "\""}));
    QCOMPARE(w.lastFileList(), QStringList{"\"" + path + "\""});
    QVERIFY(QFile::exists(path + ".TIF"));
    QVERIFY(child<QPushButton>(w, "reload_button")->isEnabled());
    QCOMPARE(child<QLabel>(w, "samples_label")->text(), QString("Number of samples: 512"));
    QCOMPARE(child<QLabel>(w, "double_image_label")->text(), QString("Double image: Yes"));
    QVERIFY(child<QLabel>(w, "file_name_label")->text().startsWith("File name: "));

    // What the window shows at (10, 10) is the Thumbnail, built once.
    const QImage expected = previewFromBuffer(w.previewBuffer());
    QVERIFY(expected.pixel(64, 64) != w.palette().color(QPalette::Window).rgb() ||
            expected.pixel(10, 100) != w.palette().color(QPalette::Window).rgb());
    QCOMPARE(shownPreview(w), expected);
    w.repaint();
    QCOMPARE(shownPreview(w), expected);
    QCOMPARE(w.previewBuilds(), buildsBefore + 1);

    // Reload converts the same file again to the same picture.
    QTest::mouseClick(child<QPushButton>(w, "reload_button"), Qt::LeftButton);
    QCOMPARE(recorder_.runs.size(), 2);
    QCOMPARE(recorder_.runs[1], recorder_.runs[0]);
    QCOMPARE(shownPreview(w), expected);
}

void TestMainWindow::dropOfThreeFiles() {
    ScanCopies scans;
    const QString missing = scans.path("missing.001");
    const QString first = scans.copy("v4.32-height-amplitude-256.007");
    const QString second = scans.copy("v5.31-height-phase-256.007");
    ZArezivUda& w = *window_;
    recorder_.realRun = true;

    QVERIFY(dragAndDrop(w, filesData({missing, first, second})));
    QCOMPARE(recorder_.runs.size(), 1);
    const QStringList quoted{"\"" + missing + "\"", "\"" + first + "\"", "\"" + second + "\""};
    QCOMPARE(recorder_.runs.first().mid(7), quoted);
    QCOMPARE(w.lastFileList(), quoted);
    // The missing file was reported in a box, and the run went on.
    QCOMPARE(closer_->seen.size(), 1);
    QVERIFY(closer_->seen.first().text.startsWith("WARNING: "));
    QCOMPARE(closer_->seen.first().icon, QMessageBox::Warning);
    QVERIFY(QFile::exists(first + ".TIF") || QFile::exists(first + ".1.TIF"));
    QVERIFY(QFile::exists(second + ".TIF") || QFile::exists(second + ".1.TIF"));
    QCOMPARE(child<QLabel>(w, "samples_label")->text(), QString("Number of samples: 256"));

    // The preview is the first file that converted.
    dozaru::ScanInfo info;
    dozaru::OptionList alone;
    alone.words = {"dozaru.exe", "-color=Orange", "\"" + first.toStdString() + "\""};
    const std::unique_ptr<dozaru::Thumbnail> thumbnail = dozaru::run_conversion(alone, info);
    QVERIFY(thumbnail);
    QCOMPARE(shownPreview(w), previewFromBuffer(*thumbnail));
}

void TestMainWindow::dropWithoutFileList() {
    ZArezivUda& w = *window_;
    w.ConvertFiles({"\"kept\""});
    QCOMPARE(recorder_.runs.size(), 1);

    auto* text = new QMimeData;
    text->setText("/some/file.001");
    QVERIFY(!dragAndDrop(w, text));
    QDropEvent drop(QPointF(200, 200), Qt::CopyAction, text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &drop);
    auto* remote = new QMimeData;
    remote->setUrls({QUrl("https://example.org/scan.001")});
    QDropEvent remoteDrop(QPointF(200, 200), Qt::CopyAction, remote, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &remoteDrop);

    QCOMPARE(recorder_.runs.size(), 1);
    QCOMPARE(w.lastFileList(), QStringList{"\"kept\""});
    delete text;
    delete remote;
}

void TestMainWindow::dropOnAField() {
    // File managers send the names as text too; an edit under the cursor must
    // not take them as its value.
    ZArezivUda& w = *window_;
    QLineEdit* edit = child<QLineEdit>(w, "brightness_edit");
    QMimeData* data = filesData({"/nowhere/a.001"});
    data->setText("/nowhere/a.001");
    const QPointF at = QRectF(edit->rect()).center();
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &enter);
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &drop);
    QCOMPARE(recorder_.runs.size(), 1);
    QCOMPARE(recorder_.runs.first().mid(7), QStringList{"\"/nowhere/a.001\""});
    QCOMPARE(edit->text(), QString("50"));
    delete data;
}

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
