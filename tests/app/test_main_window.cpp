// The main window under the offscreen platform: layout, keyboard, field
// checks, enabling, runs in the background with progress and Stop, warnings,
// Reload, drops, Open..., the preview, the info panel and kept settings.
#include <QtTest>

#include <QElapsedTimer>
#include <QFileDialog>
#include <QProgressBar>
#include <QSettings>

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
#include "picture/color_table.h"
#include "run/preview.h"
#include "scan_builder.h"
#include "preview_renderer.h"
#include "preview_view.h"
#include "spin_button.h"
#include "tiff_reading.h"
#include "window_test_support.h"

namespace {

// Progress lines and warnings of the engine's own runs in a test go nowhere.
struct QuietReporter : dozaru::Reporter {
    // Both overrides have empty bodies, so warnings and printed lines are dropped. Conversions the
    // tests run on their own, outside the window (engineImages and the channel-alone run),
    // therefore add nothing to the test log.
    void file_warning(const dozaru::FileWarning&) override {}
    void print(const std::string&) override {}
};

// "Color Table", the last of the colour choices, after the ramps and maps.
constexpr int colorTableIndex = 11;

// Finds a control by object name anywhere under the window, searching recursively. If no control
// has that name, qFatal aborts the whole test program, so a renamed control fails at once instead
// of handing a null pointer to the next call.
template <typename T>
T* child(ZArezivUda& window, const char* name) {
    T* widget = window.findChild<T*>(QLatin1String(name));
    if (!widget) qFatal("no control %s", name);
    return widget;
}

// Sends a drag and a drop of data onto the window as a file manager would.
bool dragAndDrop(ZArezivUda& window, QMimeData* data, Qt::KeyboardModifiers keys = Qt::NoModifier) {
    // The enter event goes first, and the function stops there unless the window both accepts it
    // and settles on CopyAction. Only then is the drop sent, and its acceptance is the result. The
    // modifier keys travel in both events, so a caller can hold keys (dropOfRealScan holds
    // Ctrl+Shift) and still require a copy.
    const QPoint at(200, 200);
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, data, Qt::LeftButton, keys);
    QCoreApplication::sendEvent(&window, &enter);
    if (!enter.isAccepted() || enter.dropAction() != Qt::CopyAction) return false;
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, data, Qt::LeftButton, keys);
    QCoreApplication::sendEvent(&window, &drop);
    return drop.isAccepted();
}

// Wraps each path as a local-file URL in a new QMimeData. The caller owns the returned object;
// dropWithoutFileList, dropOnAField and longRunShowsProgressAndStops delete theirs after the
// events are sent.
QMimeData* filesData(const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

// A TIFF picture as the window would show it; null when it cannot be read.
QImage tiffImage(const QString& path) {
    // Reads the file through the test's own TIFF reader, not QImage, and takes only 8-bit,
    // three-sample pictures with a nonzero size. Anything else, including a file that did not
    // open, gives a null QImage, which the callers check with isNull before comparing.
    const dozaru::test::TiffImage tiff = dozaru::test::read_tiff(QFile::encodeName(path).toStdString());
    if (!tiff.opened || tiff.width == 0 || tiff.height == 0 || tiff.samples_per_pixel != 3 || tiff.bits_per_sample != 8)
        return {};
    // Copies each pixel as RGB into Format_RGB32, the format shownPicture and shownImages convert
    // to, so QImage equality then compares pixel for pixel with no format mismatch.
    QImage image(int(tiff.width), int(tiff.height), QImage::Format_RGB32);
    for (uint32_t y = 0; y < tiff.height; ++y)
        for (uint32_t x = 0; x < tiff.width; ++x) {
            const uint8_t* rgb = tiff.at(x, y);
            image.setPixel(int(x), int(y), qRgb(rgb[0], rgb[1], rgb[2]));
        }
    return image;
}

// The one picture the preview shows, in the TIFF's pixel format.
QImage shownPicture(ZArezivUda& window) {
    // Zero or several images give a null QImage. A comparison against one expected picture then
    // fails instead of matching the first of many.
    const QList<QImage> images = window.previewView()->images();
    return images.size() == 1 ? images.first().convertToFormat(QImage::Format_RGB32) : QImage();
}

}  // namespace

// Qt Test runs each private slot as a test, with init before and cleanup after every test and
// every data row. Each test therefore meets a fresh window, an empty settings store and a reset
// recorder. initTestCase runs once, before all of them.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void initTestCase();
    void layoutAndStartingState();
    void growsWithoutCuttingLabels();
    void keyboardAndAccessibility();
    void wordsFollowFields_data();
    void wordsFollowFields();
    void failedCheck_data();
    void failedCheck();
    void readingStopsInItsOrder();
    void blanksAndShortestForm();
    void decimalCommaDesktop();
    void enablingRules();
    void reloadRepeatsLastNames();
    void enterAppliesTheField_data();
    void enterAppliesTheField();
    void escapeKeepsTheWindow();
    void closeRequests_data();
    void closeRequests();
    void hiddenWhileClientHolds();
    void spinSteps();
    void contextMenuAndAboutButton();
    void dropOfRealScan();
    void dropOfThreeFiles();
    void dropWithoutFileList();
    void dropOnAField();
    void longRunShowsProgressAndStops();
    void shortRunShowsNoProgress();
    void statusCountsOutputs_data();
    void statusCountsOutputs();
    void warningsOfARun_data();
    void warningsOfARun();
    void openButtonConverts_data();
    void openButtonConverts();
    void colorTableLookup();
    void infoPanelOfRealFiles();
    void settingsKeptBetweenSessions();
    void previewFollowsEveryControl();
    void channelIsWhatReloadWrites();
    void channelKeptForLaterFiles();
    void infoCountsImages();
    void tableZeroRefusedInTheField();
    void sizeAndPlaceKept();
    void tablesOfTheFileListed();
    void manualNamesEveryControl();

private:
    // Rebuilt in init. cleanup destroys it before closer_, so the closer still exists while the
    // window closes.
    std::unique_ptr<ZArezivUda> window_;
    // The tests read its seen list, texts() and menuTexts as the message boxes and menu entries
    // the window showed, and set chooseInMenu to pick a menu entry. A new one per test starts with
    // nothing seen.
    std::unique_ptr<BoxCloser> closer_;
    // Lives for the whole test case and is reset field by field in init. runs collects each run's
    // word list; giveThumbnail, realRun, warnings and reports set what its runner gives back to
    // the window.
    RunRecorder recorder_;
};

// Fails the whole test case up front when the variable is empty, because every init clears the
// dozaru settings store and every closed window writes to it.
void TestMainWindow::initTestCase() {
    // CTest points XDG_CONFIG_HOME into the build tree; the user's own
    // settings are never read or changed.
    QVERIFY(!qEnvironmentVariable("XDG_CONFIG_HOME").isEmpty());
}

void TestMainWindow::init() {
    // The store is cleared before the window is built, because a new window reads its starting
    // values from it (settingsKeptBetweenSessions relies on this). Tests that need a stored value
    // write it themselves.
    QSettings(QStringLiteral("dozaru"), QStringLiteral("dozaru")).clear();
    recorder_.runs.clear();
    recorder_.giveThumbnail = true;
    recorder_.realRun = false;
    recorder_.warnings.clear();
    recorder_.reports.clear();
    // The closer is made before the window, so it is already in place when the window first shows
    // anything.
    closer_ = std::make_unique<BoxCloser>();
    window_ = std::make_unique<ZArezivUda>();
    window_->setRunner(recorder_.runner());
    // The window is shown and activated, then the test waits for activation. The Alt mnemonics,
    // Ctrl+Q and Ctrl+O used by later tests reach their targets only through the active window.
    window_->show();
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
}

void TestMainWindow::cleanup() {
    window_.reset();
    closer_.reset();
}

// With the store emptied in init, every value checked here is the built-in starting value, not one
// kept from an earlier test.
void TestMainWindow::layoutAndStartingState() {
    ZArezivUda& w = *window_;
    QCOMPARE(w.windowTitle(), QString("Dozaru"));
    // A first window that fits a 1280 x 800 screen, and one that can grow.
    QVERIFY(w.width() <= 1280 && w.height() <= 800 - 40);
    QVERIFY(w.maximumSize().width() > 2000 && w.maximumSize().height() > 2000);
    const Qt::WindowFlags flags = w.windowFlags();
    QVERIFY(flags & Qt::WindowMaximizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QCOMPARE(w.windowType(), Qt::Window);  // a taskbar entry of its own
    QVERIFY(!w.windowIcon().isNull());
    // The icon must carry both the 16 and the 32 pixel sizes, not just any icon.
    QVERIFY(w.windowIcon().availableSizes().contains(QSize(16, 16)));
    QVERIFY(w.windowIcon().availableSizes().contains(QSize(32, 32)));
    QVERIFY(!child<QProgressBar>(w, "progress_bar")->isVisible());
    QVERIFY(!child<QPushButton>(w, "stop_button")->isVisible());

    auto* combo = child<QComboBox>(w, "color_combo");
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    // mid(0, 12) compares only the built-in choices. Entries after index 11 come from colour-table
    // files found when the window is built (see tablesOfTheFileListed), so their number can vary.
    QCOMPARE(items.mid(0, 12), QStringList({"Black & White", "Red", "Orange", "Green", "Teal", "Blue", "Purple",
                                            "Viridis", "Inferno", "Cividis", "Gold", "Color Table"}));
    // Each ramp and map shows its colours beside its name.
    for (int i = 0; i < colorTableIndex; ++i) QVERIFY2(!combo->itemIcon(i).isNull(), qPrintable(items[i]));
    // Orange is the starting colour; it is also the word "-color=Orange" in the first row of
    // wordsFollowFields_data.
    QCOMPARE(combo->currentText(), QString("Orange"));
    QCOMPARE(child<QLineEdit>(w, "z_range_edit")->text(), QString("100"));
    QCOMPARE(child<QLineEdit>(w, "brightness_edit")->text(), QString("50"));
    QCOMPARE(child<QLineEdit>(w, "color_table_edit")->text(), QString("1"));
    QCOMPARE(child<QLineEdit>(w, "color_offset_edit")->text(), QString("0"));
    QVERIFY(child<QCheckBox>(w, "ignore_z_range_check")->isChecked());
    QVERIFY(child<QCheckBox>(w, "compress_check")->isChecked());
    QVERIFY(!child<QCheckBox>(w, "split_check")->isChecked());
    for (const char* name : {"autorange_check", "scale_check", "heights_check", "mask_check", "figure_check"})
        QVERIFY2(!child<QCheckBox>(w, name)->isChecked(), name);
    QCOMPARE(child<QComboBox>(w, "level_combo")->currentText(), QString("none"));
    QCOMPARE(child<QComboBox>(w, "align_combo")->currentText(), QString("none"));
    // The lists offer what the engine's words take, by the words' names.
    const auto listed = [&](const char* name) {
        QStringList texts;
        auto* list = child<QComboBox>(w, name);
        for (int i = 0; i < list->count(); ++i) texts << list->itemText(i) + "=" + list->itemData(i).toString();
        return texts;
    };
    // The lambda joins each item's text and its item data with '=', so "none=" shows that the
    // first entry of level and align carries empty data while every other entry carries the
    // engine's word.
    QCOMPARE(listed("level_combo"), QStringList({"none=", "plane=plane", "poly2=poly2", "poly3=poly3"}));
    QCOMPARE(listed("align_combo"),
             QStringList({"none=", "median=median", "mdiff=mdiff", "poly1=poly1", "poly2=poly2", "poly3=poly3"}));
    QCOMPARE(listed("figure_combo"), QStringList({"PNG=png", "PDF=pdf", "SVG=svg", "TIF=tif"}));
    QCOMPARE(child<QLineEdit>(w, "autorange_edit")->text(), QString("0.5"));
    QVERIFY(!child<QLineEdit>(w, "autorange_edit")->isEnabled());
    QVERIFY(!child<QCheckBox>(w, "mask_check")->isEnabled());  // nothing to mask without a fit
    QVERIFY(child<QPushButton>(w, "open_button")->isEnabled());
    for (const char* name : {"z_scale_label", "scan_size_label", "setpoint_label", "scan_rate_label", "samples_label",
                             "double_image_label", "file_name_label", "note_label"})
        QVERIFY2(child<QLabel>(w, name)->text().isEmpty(), name);
    // The Z range is greyed because the ignore box starts ticked, and the table number because
    // Orange is not Color Table. Reload and the file list are greyed because nothing has run yet.
    QVERIFY(!child<QLineEdit>(w, "z_range_edit")->isEnabled());
    QVERIFY(!child<QLineEdit>(w, "color_table_edit")->isEnabled());
    QVERIFY(!child<QPushButton>(w, "reload_button")->isEnabled());
    QVERIFY(!child<QComboBox>(w, "file_combo")->isEnabled());
    QVERIFY(w.previewView()->images().isEmpty());

    QVERIFY(w.about_box);
    QCOMPARE(w.about_box->parentWidget(), &w);
    QVERIFY(!w.about_box->isVisible());
}

// Nothing cut off and nothing on top of anything else, at the window's
// smallest size and larger; the preview takes what the window gains.
void TestMainWindow::growsWithoutCuttingLabels() {
    // Each of the three sizes is checked at once for captions, buttons and combos that are too
    // narrow and for sibling controls that overlap, so a layout change that helps one size cannot
    // hide a fault at another.
    ZArezivUda& w = *window_;
    QSize previous;
    // The sizes rise from the smallest the layout allows. Flushing posted events, processing
    // events and a short wait let the layouts run before any geometry is read.
    for (const QSize size : {w.minimumSizeHint(), QSize(1040, 720), QSize(1600, 1000)}) {
        w.resize(size);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QTest::qWait(20);
        const QString at = QString("%1 x %2").arg(size.width()).arg(size.height());
        for (auto* label : w.findChildren<QLabel*>()) {
            // Only captions with a buddy are checked. Info texts such as the file name are
            // skipped: infoPanelOfRealFiles expects that label to be elided when a name is long.
            if (!label->isVisibleTo(&w) || label->text().isEmpty() || label->buddy() == nullptr) continue;
            QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->objectName() + " cut at " + at));
        }
        for (auto* button : w.findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(&w) || button->text().isEmpty()) continue;
            QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->objectName() + " cut at " + at));
        }
        for (auto* combo : w.findChildren<QComboBox*>()) {
            if (!combo->isVisibleTo(&w) || combo->objectName() == "file_combo") continue;
            QVERIFY2(combo->width() >= combo->minimumSizeHint().width(), qPrintable(combo->objectName() + " cut at " + at));
        }
        // Controls that share a parent never overlap.
        const QList<QWidget*> all = w.findChildren<QWidget*>();
        // a < b compares pointers only so that each unordered pair is visited once. Unnamed
        // widgets and separate windows are left out, so only named controls in the main window are
        // compared.
        for (QWidget* a : all)
            for (QWidget* b : all)
                if (a < b && a->parentWidget() == b->parentWidget() && a->isVisibleTo(&w) && b->isVisibleTo(&w) &&
                    !a->isWindow() && !b->isWindow() && !a->objectName().isEmpty() && !b->objectName().isEmpty())
                    QVERIFY2(!a->geometry().intersects(b->geometry()),
                             qPrintable(a->objectName() + " covers " + b->objectName() + " at " + at));
        const QSize preview = w.previewView()->size();
        // From the second size on, the preview must be larger in both directions than at the size
        // before. Because the sizes rise, a layout that gave the extra room to other controls
        // fails here.
        if (previous.isValid()) QVERIFY(preview.width() > previous.width() && preview.height() > previous.height());
        previous = preview;
    }
}

void TestMainWindow::keyboardAndAccessibility() {
    ZArezivUda& w = *window_;
    // Tab goes through the settings top to bottom, then the buttons and the preview's choosers.
    QStringList chain;
    // The loop walks the focus chain from the window around to itself and keeps the named,
    // tab-focusable descendants. Unnamed inner widgets drop out, so the expected list names only
    // controls.
    for (QWidget* next = w.nextInFocusChain(); next != &w; next = next->nextInFocusChain())
        if (!next->objectName().isEmpty() && (next->focusPolicy() & Qt::TabFocus) && w.isAncestorOf(next))
            chain << next->objectName();
    QCOMPARE(chain, QStringList({"z_range_edit", "ignore_z_range_check", "autorange_check", "autorange_edit",
                                 "autorange_shared_check", "z_limits_check", "z_low_edit", "z_high_edit",
                                 "brightness_edit", "color_combo", "color_table_edit", "color_offset_edit",
                                 "level_combo", "align_combo", "mask_check", "mask_edit", "scars_check", "scars_edit",
                                 "split_check", "compress_check", "scale_check", "heights_check", "figure_check",
                                 "figure_combo", "figure_page_check", "figure_width_edit", "figure_font_edit",
                                 "figure_columns_edit", "figure_letters_check", "modulus_check", "modulus_tip_edit",
                                 "poisson_edit", "out_dir_edit", "out_dir_button",
                                 "open_button", "reload_button", "about_button", "file_combo", "channel_combo",
                                 "stop_button"}));

    // Every caption has a mnemonic that leads to its field, and Alt+key goes there.
    const struct {
        const char* label;
        const char* field;
        Qt::Key key;
    } captions[] = {
        {"z_range_label", "z_range_edit", Qt::Key_Z},         {"brightness_label", "brightness_edit", Qt::Key_B},
        {"color_label", "color_combo", Qt::Key_L},            {"color_table_label", "color_table_edit", Qt::Key_T},
        {"color_offset_label", "color_offset_edit", Qt::Key_F}, {"level_label", "level_combo", Qt::Key_E},
        {"align_label", "align_combo", Qt::Key_A},            {"out_dir_label", "out_dir_edit", Qt::Key_D},
    };
    // Ignore is unticked and Color Table chosen first because both buddies start disabled, and a
    // disabled widget cannot take the focus an Alt mnemonic would give it.
    child<QCheckBox>(w, "ignore_z_range_check")->setChecked(false);
    child<QComboBox>(w, "color_combo")->setCurrentIndex(colorTableIndex);
    // setCurrentIndex does not emit activated, which Qt emits only for user choices, so the test
    // emits it itself to run the window's handler.
    emit child<QComboBox>(w, "color_combo")->activated(colorTableIndex);
    QVERIFY(child<QLineEdit>(w, "z_range_edit")->isEnabled());
    for (const auto& caption : captions) {
        auto* label = child<QLabel>(w, caption.label);
        QVERIFY2(label->text().contains('&'), caption.label);
        QCOMPARE(label->buddy(), child<QWidget>(w, caption.field));
        QTest::keyClick(&w, caption.key, Qt::AltModifier);
        QCOMPARE(w.focusWidget(), child<QWidget>(w, caption.field));
    }
    QStringList mnemonics;
    // Each button's and label's letter is the character after its first '&', lowercased. Alt+Z and
    // Alt+z are therefore one key.
    for (auto* control : w.findChildren<QAbstractButton*>())
        if (control->window() == &w && control->text().contains('&'))
            mnemonics << control->text().section('&', 1).left(1).toLower();
    for (auto* label : w.findChildren<QLabel*>())
        if (label->window() == &w && label->text().contains('&')) mnemonics << label->text().section('&', 1).left(1).toLower();
    QCOMPARE(mnemonics.size(), 24);  // ten captions, fourteen buttons and checks: each its own letter
    // A set as large as the list means no two controls share a letter.
    QCOMPARE(QSet<QString>(mnemonics.begin(), mnemonics.end()).size(), mnemonics.size());

    // A screen reader names the preview and the info texts.
    QCOMPARE(w.previewView()->accessibleName(), QString("Preview"));
    QCOMPARE(child<QLabel>(w, "setpoint_label")->accessibleName(), QString("Setpoint"));
    QCOMPARE(child<QLineEdit>(w, "autorange_edit")->accessibleName(), QString("Auto range percentile"));
    // A run is needed because the samples label is filled only by a run's info. The recorder's
    // thumbnail reports 64 samples, as reloadRepeatsLastNames also shows.
    QVERIFY(convertAndWait(w, {"\"/x/a.001\""}));
    QCOMPARE(child<QLabel>(w, "samples_label")->accessibleName(), QString("Number of samples: 64"));
}

// Each row gives one action, the index of the word it changes in the run's word list, and the
// expected word. Index 0 is the program name. Indexes 1 to 6 hold Z range, brightness, colour,
// split, compression and offset. Index 7 holds the file, or a pre-pass word when one is ticked.
void TestMainWindow::wordsFollowFields_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("word");
    // With no action the row checks the default colour word at index 3, so it also proves the
    // positions hold with nothing changed.
    QTest::newRow("starting values") << "" << 3 << "-color=Orange";
    QTest::newRow("z range on") << "clear ignore" << 1 << "-zrange=100.000000";
    QTest::newRow("black & white") << "choose 0" << 3 << "-bw";
    QTest::newRow("red") << "choose 1" << 3 << "-color=Red";
    QTest::newRow("purple") << "choose 6" << 3 << "-color=Purple";
    QTest::newRow("viridis") << "choose 7" << 3 << "-color=Viridis";
    QTest::newRow("gold") << "choose 10" << 3 << "-color=Gold";
    // Color Table sends the table number (1 by default), not a name.
    QTest::newRow("colour table") << "choose 11" << 3 << "-color=1";
    QTest::newRow("split") << "tick split" << 4 << "-split";
    // Unticking compression puts "-nothing" at index 5 instead of dropping the word, so the offset
    // stays at 6 and the file at 7.
    QTest::newRow("no compression") << "untick compress" << 5 << "-nothing";
    QTest::newRow("level plane") << "level 1" << 7 << "-level";
    QTest::newRow("level poly3") << "level 3" << 7 << "-level=poly3";
    QTest::newRow("align median") << "align 1" << 7 << "-align";
    QTest::newRow("align mdiff") << "align 2" << 7 << "-align=mdiff";
    QTest::newRow("figure") << "click figure_check" << 7 << "-figure";
    QTest::newRow("auto range") << "tick autorange" << 7 << "-autorange=2.5";
    QTest::newRow("physical scale") << "click scale_check" << 7 << "-scale";
    QTest::newRow("heights file") << "click heights_check" << 7 << "-heights";
}

// Each row changes one control, runs one conversion of a made-up path through the recorder, and
// checks one word of that run.
void TestMainWindow::wordsFollowFields() {
    QFETCH(QString, action);
    QFETCH(int, position);
    QFETCH(QString, word);
    ZArezivUda& w = *window_;
    if (action == "clear ignore") QTest::mouseClick(child<QCheckBox>(w, "ignore_z_range_check"), Qt::LeftButton, {}, QPoint(5, 8));
    if (action.startsWith("choose")) {
        auto* combo = child<QComboBox>(w, "color_combo");
        // mid(7) skips "choose " and leaves the index, for example 11 for Color Table.
        const int index = action.mid(7).toInt();
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    if (action == "tick split") child<QCheckBox>(w, "split_check")->setChecked(true);
    if (action == "untick compress") child<QCheckBox>(w, "compress_check")->setChecked(false);
    for (const char* name : {"level", "align"})
        if (action.startsWith(name)) {
            auto* combo = child<QComboBox>(w, qPrintable(QString(name) + "_combo"));
            // The text after the space is the index in the level or align list: "level 3" picks
            // poly3, which sends "-level=poly3".
            const int index = action.section(' ', 1).toInt();
            combo->setCurrentIndex(index);
            emit combo->activated(index);
        }
    if (action.startsWith("click "))
        QTest::mouseClick(child<QCheckBox>(w, qPrintable(action.mid(6))), Qt::LeftButton, {}, QPoint(5, 8));
    if (action == "tick autorange") {
        QTest::mouseClick(child<QCheckBox>(w, "autorange_check"), Qt::LeftButton, {}, QPoint(5, 8));
        child<QLineEdit>(w, "autorange_edit")->setText("2.5");
    }

    // The quoted path is passed as one word and must come back unchanged as the last word of the
    // run.
    QVERIFY(convertAndWait(w, {"\"/x/a.001\""}));
    QCOMPARE(recorder_.runs.size(), 1);
    const QStringList words = recorder_.runs.first();
    // The pre-pass words come after the six option words, only when ticked.
    QCOMPARE(words.size(), position < 7 ? 8 : 9);
    // Worked count: program name, six option words and one file make 8 words; a row at index 7
    // adds its pre-pass word before the file, making 9.
    QCOMPARE(words.at(position), word);
    QCOMPARE(words.first(), QString("dozaru.exe"));
    QCOMPARE(words.last(), QString("\"/x/a.001\""));
    // None of these settings fails its check, so no message box may appear.
    QVERIFY(closer_->seen.isEmpty());
}

// Each row types a bad value into one field. expectedWords holds the run's words at indexes 1, 2,
// 5 and 6 (Z range, brightness, compression, offset), and shownAfter is the field's text after the
// run.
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
    // Reading stops at brightness. Brightness stays 50, compression stays on although its box was
    // unticked, and the offset stays 0 although 5 was typed.
    QTest::newRow("brightness no integer")
        << "brightness_edit" << "abc" << "Please enter an integer."
        << QStringList{"-zrange=100.000000", "-brightness=50", "-compress", "-coloroffset=0"} << "50";
    QTest::newRow("z range no number")
        << "z_range_edit" << "abc" << "Please enter a number."
        << QStringList{"-zrange=100.000000", "-brightness=50", "-compress", "-coloroffset=0"} << "100";
    // A grouping comma is refused like any other non-number, so the Z range keeps 100 and the
    // field is reset to it.
    QTest::newRow("z range with separator")
        << "z_range_edit" << "1,000" << "Please enter a number."
        << QStringList{"-zrange=100.000000", "-brightness=50", "-compress", "-coloroffset=0"} << "100";
    // 1e48 is a number, but written with six decimals like "100.000000" it would have 49 digits
    // before the point. The row expects it refused like text.
    QTest::newRow("z range word too long")
        << "z_range_edit" << "1e48" << "Please enter a number."
        << QStringList{"-zrange=100.000000", "-brightness=50", "-compress", "-coloroffset=0"} << "100";
    // The out-of-range rows keep the typed value both in the run's words and in the field, unlike
    // the rows whose text is not a number.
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
    // The click unticks ignore, so the Z range field is enabled and is read with the others.
    QTest::mouseClick(child<QCheckBox>(w, "ignore_z_range_check"), Qt::LeftButton, {}, QPoint(5, 8));
    QVERIFY(child<QLineEdit>(w, "z_range_edit")->isEnabled());
    auto* edit = child<QLineEdit>(w, field.toLatin1().constData());
    // Typing offset 5 and unticking compression in every row (the offset row excepted) shows in
    // the run's words how far the read got before it stopped.
    if (field != "color_offset_edit") child<QLineEdit>(w, "color_offset_edit")->setText("5");
    child<QCheckBox>(w, "compress_check")->setChecked(false);
    edit->setText(typed);
    // Focus moves away first, so the test can see the failure give focus back to the field it
    // names.
    child<QComboBox>(w, "color_combo")->setFocus();

    QVERIFY(convertAndWait(w, {"\"/x/a.001\""}));

    // Exactly one box is shown: a warning titled with the application name, with only an OK
    // button. The failing field then has focus, with its whole text selected for retyping.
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
    // The run still happened once. These four words show which members the read had changed before
    // it stopped.
    QCOMPARE((QStringList{words[1], words[2], words[5], words[6]}), expectedWords);
    QCOMPARE(edit->text(), shownAfter);
    // The compress box shows the kept value again, matching "-compress" in the words.
    QVERIFY(child<QCheckBox>(w, "compress_check")->isChecked());
}

void TestMainWindow::readingStopsInItsOrder() {
    // Brightness is read before the Z range and the colour offset after it:
    // a failing Z range keeps the new brightness and the old offset.
    ZArezivUda& w = *window_;
    // setChecked on ignore enables the Z range field, so it is read and fails on "abc".
    child<QCheckBox>(w, "ignore_z_range_check")->setChecked(false);
    child<QLineEdit>(w, "brightness_edit")->setText("70");
    child<QLineEdit>(w, "z_range_edit")->setText("abc");
    child<QLineEdit>(w, "color_offset_edit")->setText("5");
    // readFields returns false at the first failing field and shows its box. settings() then shows
    // which members were taken before the stop.
    QVERIFY(!w.readFields());
    QCOMPARE(closer_->texts(), QStringList{"Please enter a number."});
    // Brightness 70 was taken before the Z range failed, but the offset of 5 was never read and
    // stays 0.
    QCOMPARE(w.settings().brightness, 70);
    QCOMPARE(w.settings().color_offset, 0);
}

void TestMainWindow::blanksAndShortestForm() {
    ZArezivUda& w = *window_;
    QTest::mouseClick(child<QCheckBox>(w, "ignore_z_range_check"), Qt::LeftButton, {}, QPoint(5, 8));
    // The blanks around 7 must be trimmed, not refused.
    child<QLineEdit>(w, "color_offset_edit")->setText(" 7 ");
    child<QLineEdit>(w, "z_range_edit")->setText("100.50");
    // A run with no files still reads every field and rewrites each in the shortest form of its
    // value.
    QVERIFY(convertAndWait(w, {}));
    QVERIFY(closer_->seen.isEmpty());
    QCOMPARE(recorder_.runs.first().at(1), QString("-zrange=100.500000"));
    QCOMPARE(recorder_.runs.first().at(6), QString("-coloroffset=7"));
    QCOMPARE(child<QLineEdit>(w, "color_offset_edit")->text(), QString("7"));
    // "100.50" is sent as -zrange=100.500000 but shown as 100.5, and " 7 " as 7.
    QCOMPARE(child<QLineEdit>(w, "z_range_edit")->text(), QString("100.5"));
}

void TestMainWindow::decimalCommaDesktop() {
    // A desktop whose numbers use a decimal comma still gives the run points.
    const QLocale previousLocale;
    // Only Qt's default locale changes here, before the window is built. The C library locale
    // follows on the next line.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The C library locale changes only when the system has de_DE.UTF-8. Without it the test still
    // runs with Qt's locale alone set to German.
    const bool cLocaleChanged = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    // A local window, built after the locale change so its fields start under the German locale,
    // and wired to the same recorder.
    ZArezivUda w;
    w.setRunner(recorder_.runner());
    QCOMPARE(child<QLineEdit>(w, "z_range_edit")->text(), QString("100"));
    child<QCheckBox>(w, "ignore_z_range_check")->setChecked(false);
    child<QLineEdit>(w, "z_range_edit")->setText("1234.5");
    // "1234.5" typed with a point must be taken and sent with a point, whatever the locales say.
    QVERIFY(convertAndWait(w, {}));
    // Both locales are restored before the checks, because a failing QCOMPARE returns from the
    // test at once and would otherwise leave later tests in German. The C library locale goes back
    // to "C".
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
    // Two clicks toggle ignore off and on, and the Z range field follows it each time.
    QTest::mouseClick(ignore, Qt::LeftButton, {}, QPoint(5, 8));
    QVERIFY(zRange->isEnabled());
    QTest::mouseClick(ignore, Qt::LeftButton, {}, QPoint(5, 8));
    QVERIFY(!zRange->isEnabled());

    auto* combo = child<QComboBox>(w, "color_combo");
    auto* table = child<QLineEdit>(w, "color_table_edit");
    // The loop alternates Color Table with other choices, so both enabling and disabling are seen;
    // only index 11 enables the table field.
    for (int index : {colorTableIndex, 1, colorTableIndex, 7, 0}) {
        combo->setCurrentIndex(index);
        emit combo->activated(index);
        QCOMPARE(table->isEnabled(), index == colorTableIndex);
    }
    // The handler decides from the choice even when another field fails.
    child<QLineEdit>(w, "brightness_edit")->setText("x");
    // With brightness holding "x", the handler's read fails at brightness before it reaches the
    // colour choice. The box names brightness, and the table field stays disabled.
    combo->setCurrentIndex(colorTableIndex);
    emit combo->activated(colorTableIndex);
    QCOMPARE(closer_->texts(), QStringList{"Please enter an integer."});
    QVERIFY(!table->isEnabled());  // the read stopped before the choice
    child<QLineEdit>(w, "brightness_edit")->setText("50");
    // Once brightness is good again, the same activation enables the field. The index is already
    // 11, so only the signal is sent again.
    emit combo->activated(colorTableIndex);
    QVERIFY(table->isEnabled());
}

void TestMainWindow::reloadRepeatsLastNames() {
    ZArezivUda& w = *window_;
    auto* reload = child<QPushButton>(w, "reload_button");
    // A run without a thumbnail leaves Reload disabled. Only a run with a thumbnail enables it.
    recorder_.giveThumbnail = false;
    QVERIFY(convertAndWait(w, {"\"a\""}));
    QVERIFY(!reload->isEnabled());
    recorder_.giveThumbnail = true;
    QVERIFY(convertAndWait(w, {"\"a\"", "\"b\""}));
    QVERIFY(reload->isEnabled());
    QCOMPARE(child<QLabel>(w, "samples_label")->text(), QString("Number of samples: 64"));
    recorder_.giveThumbnail = false;
    // This run gives no thumbnail, yet Reload stays enabled and the info keeps the earlier 64
    // samples.
    QVERIFY(convertAndWait(w, {"\"c\""}));
    QVERIFY(reload->isEnabled());
    QCOMPARE(child<QLabel>(w, "samples_label")->text(), QString("Number of samples: 64"));
    // Reload repeats the last run's file list, "c", even though that run gave no thumbnail;
    // runs[3] must equal runs[2] word for word.
    QVERIFY(runAndWait(w, [&] { QTest::mouseClick(reload, Qt::LeftButton); }));
    QCOMPARE(recorder_.runs.size(), 4);
    QCOMPARE(recorder_.runs[3], recorder_.runs[2]);
    QCOMPARE(w.lastFileList(), QStringList{"\"c\""});
    // A changed field changes the repeated run.
    child<QLineEdit>(w, "brightness_edit")->setText("25");
    // Reload reads the fields again, so index 2 carries the new brightness while everything from
    // index 7 on is still the single file.
    QVERIFY(runAndWait(w, [&] { QTest::mouseClick(reload, Qt::LeftButton); }));
    QCOMPARE(recorder_.runs[4].at(2), QString("-brightness=25"));
    QCOMPARE(recorder_.runs[4].mid(7), QStringList{"\"c\""});
}

// An empty message means the field takes the value. A failing row expects the box twice, once for
// Return and once for keypad Enter, since each key applies the field on its own.
void TestMainWindow::enterAppliesTheField_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");  // empty: the field is taken
    QTest::addColumn<QString>("shownAfter");
    QTest::newRow("brightness taken") << "brightness_edit" << " 60 " << "" << "60";
    QTest::newRow("brightness out of range") << "brightness_edit" << "500" << "Please enter an integer between 0 and 100."
                                             << "500";
    QTest::newRow("z range taken") << "z_range_edit" << "100.50" << "" << "100.5";
    QTest::newRow("z range no number") << "z_range_edit" << "1,5" << "Please enter a number." << "1,5";
    // 1e0 is taken as 1, and the field is rewritten to that shortest form.
    QTest::newRow("percentile taken") << "autorange_edit" << "1e0" << "" << "1";
    // The percentile must be below 50, so 50 itself is refused.
    QTest::newRow("percentile at 50") << "autorange_edit" << "50" << "Please enter a number from 0 to below 50." << "50";
}

void TestMainWindow::enterAppliesTheField() {
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(QString, shownAfter);
    ZArezivUda& w = *window_;
    // The field must be enabled to take the keys.
    QTest::mouseClick(child<QCheckBox>(w, "ignore_z_range_check"), Qt::LeftButton, {}, QPoint(5, 8));
    // The percentile field is enabled only while auto range is ticked, so its box is clicked
    // first.
    if (field == "autorange_edit")
        QTest::mouseClick(child<QCheckBox>(w, "autorange_check"), Qt::LeftButton, {}, QPoint(5, 8));
    // Another field's unchecked text is neither read nor overwritten.
    auto* offset = child<QLineEdit>(w, "color_offset_edit");
    // "7x" would fail the offset check. It must stay as typed and raise no box, which shows that
    // Enter reads only the field it was pressed in.
    offset->setText("7x");
    auto* edit = child<QLineEdit>(w, field.toLatin1().constData());
    edit->setText(typed);
    edit->setFocus();
    // Both keys are pressed: the main Return, and the keypad Enter, which Qt reports as Key_Enter
    // with KeypadModifier.
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(closer_->texts(), message.isEmpty() ? QStringList() : (QStringList{message, message}));
    // Enter must neither close the window nor start a run; it only applies the field.
    QVERIFY(w.isVisible());
    QCOMPARE(edit->text(), shownAfter);
    QCOMPARE(offset->text(), QString("7x"));
    QVERIFY(recorder_.runs.isEmpty());
    if (message.isEmpty()) {
        const dozaru::app::WindowSettings& taken = w.settings();
        // QString::number of the taken member must equal the shown text: 60 for " 60 ", 100.5 for
        // "100.50" and 1 for "1e0", because number() writes the shortest form by default.
        QCOMPARE(QString::number(field == "brightness_edit" ? taken.brightness
                                 : field == "z_range_edit"  ? taken.z_range
                                                            : taken.autorange_percent),
                 shownAfter);
    } else {
        QCOMPARE(w.focusWidget(), edit);
    }
}

void TestMainWindow::escapeKeepsTheWindow() {
    ZArezivUda& w = *window_;
    auto* brightness = child<QLineEdit>(w, "brightness_edit");
    brightness->setText("abc");
    // Escape is pressed in the field and then on the window. Neither closes the window or reads
    // the field, so "abc" raises no box and stays as typed.
    QTest::keyClick(brightness, Qt::Key_Escape);
    QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(w.isVisible());
    QVERIFY(closer_->seen.isEmpty());  // nothing read
    QCOMPARE(brightness->text(), QString("abc"));
}

void TestMainWindow::closeRequests_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("close button") << "close";
    QTest::newRow("Ctrl+Q") << "ctrl+q";
    QTest::newRow("Quit in the context menu") << "quit";
}

void TestMainWindow::closeRequests() {
    QFETCH(QString, how);
    ZArezivUda& w = *window_;
    // QDialog::finished is emitted once the window is done. Each close path must emit it exactly
    // once.
    QSignalSpy finished(&w, &QDialog::finished);
    // A field that would fail its check does not keep the window.
    child<QLineEdit>(w, "brightness_edit")->setText("abc");
    // The three rows reach the same end by the close() call, the Ctrl+Q key and the context menu's
    // Quit entry.
    if (how == "close") {
        QVERIFY(w.close());
    } else if (how == "ctrl+q") {
        QTest::keyClick(child<QLineEdit>(w, "brightness_edit"), Qt::Key_Q, Qt::ControlModifier);
    } else {
        closer_->chooseInMenu = "&Quit";
        // A keyboard context-menu event, like the one the menu key sends. chooseInMenu tells the
        // closer which entry to pick once the menu is up.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(300, 160), w.mapToGlobal(QPoint(300, 160)));
        QCoreApplication::sendEvent(&w, &event);
    }
    // QTRY_COMPARE keeps the event loop turning while it waits, so a close that completes later
    // than the call is still counted.
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(!w.isVisible());
    // Every path ends as Rejected with no box, even though brightness holds text that would fail
    // its check.
    QCOMPARE(w.result(), int(QDialog::Rejected));
    QVERIFY(closer_->seen.isEmpty());
}

void TestMainWindow::hiddenWhileClientHolds() {
    ZArezivUda& w = *window_;
    QSignalSpy finished(&w, &QDialog::finished);
    {
        // The object lives in this block only, so it is destroyed before the checks that follow.
        VIdiridIviVureVedez held;
        // Setting the object hides the already shown window at once, as the next two lines check.
        w.setAutomationObject(&held);
        QVERIFY(!w.close_allowed());
        QVERIFY(!w.isVisible());
        w.show();
        // While the object is set, close() returns false and only hides the window. Ctrl+Q and
        // reject() below also hide it, and finished is never emitted.
        QVERIFY(!w.close());
        QVERIFY(!w.isVisible());
        w.show();
        QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!w.isVisible());
        w.show();
        w.reject();
        QVERIFY(!w.isVisible());
        QCOMPARE(finished.count(), 0);
    }
    // The window forgets an object that has gone by itself.
    QVERIFY(!w.automationObject());
    // With the object gone, the window no longer blocks closing.
    QVERIFY(w.close_allowed());
}

void TestMainWindow::spinSteps() {
    ZArezivUda& w = *window_;
    auto* offset = child<SpinButton>(w, "color_offset_spin");
    QCOMPARE(offset->buddy(), child<QLineEdit>(w, "color_offset_edit"));
    // incrementAfter gives the step for a value of its argument. For the offset spin it is 1 up to
    // 999, 10 at 1000, 100 from 2000 through 3999, and 500 from 4000 on.
    QCOMPARE((QList<int>{offset->incrementAfter(0), offset->incrementAfter(999), offset->incrementAfter(1000),
                         offset->incrementAfter(2000), offset->incrementAfter(3999), offset->incrementAfter(4000),
                         offset->incrementAfter(60000)}),
             (QList<int>{1, 1, 10, 100, 100, 500, 500}));
    QCOMPARE(offset->minimum(), -32768);
    QCOMPARE(offset->maximum(), 32767);
    offset->buddy()->setText("32700");
    // 32700 plus a step of 500 (the step at 5000) would make 33200, past the maximum, so the value
    // is clamped to 32767.
    offset->stepBy(1, 5000);
    QCOMPARE(offset->buddy()->text(), QString("32767"));
    // A step of 1 down from the maximum gives 32766.
    offset->stepBy(-1, 0);
    QCOMPARE(offset->buddy()->text(), QString("32766"));

    // No thousands separator, so the field's own check takes what the spin wrote.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Under the US locale, which groups thousands with a comma, the spin must write 1000 and not
    // "1,000", which the field's own check refuses (see the "1,000" row of failedCheck).
    auto* zSpin = child<SpinButton>(w, "z_range_spin");
    QCOMPARE(zSpin->maximum(), 32767);
    zSpin->buddy()->setText("999");
    zSpin->stepBy(1);
    QCOMPARE(zSpin->buddy()->text(), QString("1000"));
    child<QCheckBox>(w, "ignore_z_range_check")->setChecked(false);
    // Ticking off ignore makes readFields read the Z range, so the value the spin wrote must pass
    // the field's check and land in the settings as 1000.
    QVERIFY(w.readFields());
    QCOMPARE(w.settings().z_range, 1000.0);
    // The default goes back to the C locale before the arrow-key checks.
    QLocale::setDefault(QLocale::c());

    // The arrow keys step the field they are pressed in, within its range.
    auto* brightness = child<QLineEdit>(w, "brightness_edit");
    // The Up key in the focused field steps brightness by one, from 50 to 51.
    brightness->setFocus();
    QTest::keyClick(brightness, Qt::Key_Up);
    QCOMPARE(brightness->text(), QString("51"));
    // At 100, the brightness maximum, Up leaves the value where it is.
    brightness->setText("100");
    QTest::keyClick(brightness, Qt::Key_Up);
    QCOMPARE(brightness->text(), QString("100"));
    // The table spin's maximum is 20, the same bound as the table field's message "between 1 and
    // 20".
    QCOMPARE(child<SpinButton>(w, "color_table_spin")->maximum(), 20);
    // The other spins keep the usual speeds.
    QCOMPARE(child<SpinButton>(w, "brightness_spin")->incrementAfter(2500), 5);
}

void TestMainWindow::contextMenuAndAboutButton() {
    ZArezivUda& w = *window_;
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(300, 160), w.mapToGlobal(QPoint(300, 160)));
    QCoreApplication::sendEvent(&w, &event);
    // menuTexts lists the entries of the menu the closer saw, with "-" for each separator; the
    // menu starts with a separator.
    QCOMPARE(closer_->menuTexts, QStringList({"-", "&About Dozaru...", "-", "Reset &Settings", "&Quit"}));
    // The About button shows the about box that layoutAndStartingState found hidden.
    QTest::mouseClick(child<QPushButton>(w, "about_button"), Qt::LeftButton);
    QVERIFY(w.about_box->isVisible());
    QVERIFY(!child<QPushButton>(w, "about_button")->icon().isNull());
}

void TestMainWindow::dropOfRealScan() {
    SKIP_WITHOUT_REAL_SCANS();
    ScanCopies scans;
    QVERIFY(scans.valid());
    // The test works on a copy of the scan, so the source scan is never written beside.
    const QString path = scans.copy("v5.12-height-amplitude-512.001");
    ZArezivUda& w = *window_;
    // With realRun the recorder's runner converts for real: the TIF is written and the info panel
    // fills from the scan.
    recorder_.realRun = true;
    // The number of preview builds before the drop, so the test can check that exactly one build
    // follows the run.
    const int buildsBefore = w.previewBuilds();

    bool dropped = false;
    // The drop happens inside runAndWait, so the check that follows sees the finished run.
    // Ctrl+Shift is held, and the window must still settle on a copy.
    QVERIFY(runAndWait(w, [&] { dropped = dragAndDrop(w, filesData({path}), Qt::ControlModifier | Qt::ShiftModifier); }));
    QVERIFY(dropped);
    QVERIFY(closer_->seen.isEmpty());
    QCOMPARE(recorder_.runs.size(), 1);
    // Default words: "-nothing" for the ignored Z range and for split, "-compress", offset 0, and
    // the dropped path quoted.
    QCOMPARE(recorder_.runs.first().mid(1),
             QStringList({"-nothing", "-brightness=50", "-color=Orange", "-nothing", "-compress", "-coloroffset=0",
                          "\"" + path + "\""}));
    QCOMPARE(w.lastFileList(), QStringList{"\"" + path + "\""});
    QVERIFY(QFile::exists(path + ".TIF"));
    QVERIFY(child<QPushButton>(w, "reload_button")->isEnabled());
    QCOMPARE(child<QLabel>(w, "samples_label")->text(), QString("Number of samples: 512"));
    QCOMPARE(child<QLabel>(w, "double_image_label")->text(), QString("Double image: Yes"));
    QVERIFY(child<QLabel>(w, "file_name_label")->text().startsWith("File name: "));

    // The preview is the picture the run wrote, pixel for pixel, composed
    // once for the screen and only copied by later paints.
    const QImage expected = tiffImage(path + ".TIF");
    // A null image would mean the TIF was missing or not 8-bit RGB. Checking for that first keeps
    // the comparison below meaningful.
    QVERIFY(!expected.isNull());
    QCOMPARE(shownPicture(w), expected);
    w.repaint();
    w.repaint();
    // After two repaints the count is only one more than before the drop: the preview is built
    // once after the run, and paints reuse it.
    QCOMPARE(w.previewBuilds(), buildsBefore + 1);
    QCOMPARE(w.previewFile(), path);

    // Reload converts the same file again to the same picture.
    QVERIFY(runAndWait(w, [&] { QTest::mouseClick(child<QPushButton>(w, "reload_button"), Qt::LeftButton); }));
    // Reload makes a second run whose words equal the first, and the preview shows the same pixels
    // again.
    QCOMPARE(recorder_.runs.size(), 2);
    QCOMPARE(recorder_.runs[1], recorder_.runs[0]);
    QCOMPARE(shownPicture(w), expected);
}

void TestMainWindow::dropOfThreeFiles() {
    SKIP_WITHOUT_REAL_SCANS();
    ScanCopies scans;
    // path() only names a file in the copy folder, so the run meets a file that does not exist,
    // warns about it and carries on.
    const QString missing = scans.path("missing.001");
    const QString first = scans.copy("v4.32-height-amplitude-256.007");
    const QString second = scans.copy("v5.31-height-phase-256.007");
    ZArezivUda& w = *window_;
    recorder_.realRun = true;

    bool dropped = false;
    // The three files go in one drop, so there is one run; the missing file comes first.
    QVERIFY(runAndWait(w, [&] { dropped = dragAndDrop(w, filesData({missing, first, second})); }));
    QVERIFY(dropped);
    QCOMPARE(recorder_.runs.size(), 1);
    const QStringList quoted{"\"" + missing + "\"", "\"" + first + "\"", "\"" + second + "\""};
    // mid(7) skips the program name and the six option words, leaving the file list in the order
    // of the drop.
    QCOMPARE(recorder_.runs.first().mid(7), quoted);
    QCOMPARE(w.lastFileList(), quoted);
    // The missing file was reported in a box, and the run went on.
    QCOMPARE(closer_->seen.size(), 1);
    // The one box is the missing file's warning, and its text starts with "WARNING: ".
    QVERIFY(closer_->seen.first().text.startsWith("WARNING: "));
    QCOMPARE(closer_->seen.first().icon, QMessageBox::Warning);
    // Each converted file may be written under either of the two names, so both are allowed.
    QVERIFY(QFile::exists(first + ".TIF") || QFile::exists(first + ".1.TIF"));
    QVERIFY(QFile::exists(second + ".TIF") || QFile::exists(second + ".1.TIF"));
    // The run's files to choose from; the first that converted is shown,
    // with its own facts.
    auto* files = child<QComboBox>(w, "file_combo");
    // Two entries: only the files that converted are offered, not the missing one.
    QCOMPARE(files->count(), 2);
    QCOMPARE(w.previewFile(), first);
    QCOMPARE(shownPicture(w), tiffImage(first + ".TIF"));
    QVERIFY(child<QLabel>(w, "file_name_label")->text().endsWith("v4.32-height-amplitude-256.007"));
    QCOMPARE(child<QLabel>(w, "samples_label")->text(), QString("Number of samples: 256"));

    // Choosing the other file shows its picture and its facts together,
    // and its channels by name.
    files->setCurrentIndex(1);
    emit files->activated(1);
    // previewSettled waits for the preview to finish building before the picture and labels are
    // compared.
    QVERIFY(previewSettled(w));
    QCOMPARE(w.previewFile(), second);
    QCOMPARE(shownPicture(w), tiffImage(second + ".TIF"));
    QVERIFY(child<QLabel>(w, "file_name_label")->text().endsWith("v5.31-height-phase-256.007"));
    auto* channels = child<QComboBox>(w, "channel_combo");
    QVERIFY(channels->isEnabled());
    // Three entries: All, then the scan's two channels.
    QCOMPARE(channels->count(), 3);
    QCOMPARE(channels->itemText(0), QString("All"));

    // One channel: the picture a run of that channel alone writes; nothing is written.
    const QStringList before = QDir(scans.path(".")).entryList(QDir::Files);
    // Choosing Phase, the entry at index 2, makes the preview show that channel alone.
    channels->setCurrentIndex(2);
    emit channels->activated(2);
    QVERIFY(previewSettled(w));
    QVERIFY(w.previewWords().words.size() > 2);
    QCOMPARE(channels->itemText(2), QString("Phase"));
    // The channel word is second to last, just before the file name.
    QCOMPARE(w.previewWords().words[w.previewWords().words.size() - 2], std::string("-channel=Phase"));
    dozaru::ScanInfo info;
    QuietReporter quiet;
    dozaru::EngineState state;
    const std::string alone = scans.path("alone").toStdString();
    dozaru::OptionList words = w.previewWords();
    // An output folder word is inserted just before the file name, so this run writes its picture
    // into "alone" and the scan folder stays untouched.
    words.words.insert(words.words.end() - 1, "-out=" + alone);
    // The engine is run directly here, without the window, and its picture is compared with what
    // the preview showed.
    dozaru::run_conversion(words, info, quiet, state);
    QCOMPARE(shownPicture(w), tiffImage(scans.path("alone/v5.31-height-phase-256.007.TIF")));
    // entryList with Files leaves out the new "alone" folder, so the list is unchanged only if the
    // preview itself wrote nothing beside the scans.
    QCOMPARE(QDir(scans.path(".")).entryList(QDir::Files), before);
}

void TestMainWindow::dropWithoutFileList() {
    ZArezivUda& w = *window_;
    QVERIFY(convertAndWait(w, {"\"kept\""}));
    QCOMPARE(recorder_.runs.size(), 1);

    // The text names a file, but the data carries no URL list, so the window must turn the drag
    // down.
    auto* text = new QMimeData;
    text->setText("/some/file.001");
    // dragAndDrop fails at the enter event, so no drop is sent in this call.
    QVERIFY(!dragAndDrop(w, text));
    // Drops are also sent directly, without an enter, so the drop handler's own check is tested.
    QDropEvent drop(QPointF(200, 200), Qt::CopyAction, text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &drop);
    auto* remote = new QMimeData;
    // A URL that is not a local file is refused too.
    remote->setUrls({QUrl("https://example.org/scan.001")});
    QDropEvent remoteDrop(QPointF(200, 200), Qt::CopyAction, remote, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &remoteDrop);

    // Still one run, and the last file list is still the one from before, so none of the refused
    // drops changed it.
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
    // The drop lands in the middle of the brightness edit.
    const QPointF at = QRectF(edit->rect()).center();
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    // The events go to the edit, not to the window.
    QCoreApplication::sendEvent(edit, &enter);
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    // The drop must start a run with the file as its only file.
    QVERIFY(runAndWait(w, [&] { QCoreApplication::sendEvent(edit, &drop); }));
    QCOMPARE(recorder_.runs.size(), 1);
    QCOMPARE(recorder_.runs.first().mid(7), QStringList{"\"/nowhere/a.001\""});
    // The brightness field keeps 50, so the file name was not taken as its text.
    QCOMPARE(edit->text(), QString("50"));
    delete data;
}

namespace {

// Writes count small generated scans into folder; false when one cannot be written.
bool writeScans(const QString& folder, int count, int side = 32) {
    using namespace dozaru::fixtures;
    ScanFile scan;
    // Builds one scan in memory from the fixtures, with side setting its size (32 samples by
    // default). The same bytes are then written under each name.
    scan.header_lines = standard_header(4096, side, 1, 150.0);
    scan.padded_header_length = 4096;
    scan.images = {smooth_surface(side, 1)};
    const std::string bytes = scan.bytes();
    // The index is padded to three digits, so names like scan000.001 and scan001.001 sort in the
    // order they were written. openButtonConverts relies on these names.
    for (int i = 0; i < count; ++i)
        if (!write_bytes(QStringLiteral("%1/scan%2.001").arg(folder).arg(i, 3, 10, QLatin1Char('0')).toStdString(), bytes))
            return false;
    return true;
}

// A run that takes its time over each file, as one over a slow disk would.
class SlowReporter : public dozaru::Reporter {
public:
    // Forwards warnings, file reports and the found count to the window's reporter, and drops
    // printed lines, so the window shows progress as usual.
    explicit SlowReporter(dozaru::Reporter& inner) : inner_(inner) {}
    void file_warning(const dozaru::FileWarning& warning) override { inner_.file_warning(warning); }
    void print(const std::string&) override {}
    void file_reported(const dozaru::FileReport& report) override { inner_.file_reported(report); }
    void files_found(std::size_t count) override { inner_.files_found(count); }
    // Each stop check first sleeps 10 ms, which stretches a run of 300 small scans long enough for
    // the bar and Stop to be seen. It then returns whatever the wrapped reporter says, so Stop
    // still works.
    bool stop_requested() override {
        QThread::msleep(10);
        return inner_.stop_requested();
    }

private:
    // Held by reference: the wrapped reporter must outlive this one, as it does within the runner
    // lambda.
    dozaru::Reporter& inner_;
};

}  // namespace

void TestMainWindow::longRunShowsProgressAndStops() {
    QTemporaryDir folder;
    // 300 scans keep the run busy for a while, given the 10 ms sleep in each stop check.
    QVERIFY(writeScans(folder.path(), 300));
    ZArezivUda& w = *window_;
    // Replaces the recorder's runner set in init, so this run converts for real through
    // SlowReporter and is not recorded in runs.
    w.setRunner([](const dozaru::OptionList& options, dozaru::ScanInfo& info, dozaru::Reporter& reporter,
                   dozaru::EngineState& state) {
        SlowReporter slow(reporter);
        return dozaru::run_conversion(options, info, slow, state);
    });
    auto* bar = child<QProgressBar>(w, "progress_bar");
    auto* stop = child<QPushButton>(w, "stop_button");

    // The event loop keeps turning while the run goes on: a window that
    // stands still for seconds is frozen to its user, while a busy machine
    // may hold any program for a tenth of one (bench/window_bench measures
    // the gaps).
    QElapsedTimer clock;
    // The ticker fires every 10 ms. Only while a conversion is running does it record the longest
    // time between two of its ticks.
    qint64 lastTick = 0, longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        // Gaps are measured only while the window reports a conversion, so the time before the run
        // and after it ends does not count.
        if (w.isConverting()) longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    QSignalSpy finished(&w, &ZArezivUda::runFinished);
    clock.start();
    ticker.start(10);
    // The call returns while the run goes on, so the checks that follow see it in progress.
    w.ConvertFiles({'"' + folder.path() + '"'}, true);
    // Right after the call the run is under way, and Reload and Open are greyed until it ends.
    QVERIFY(w.isConverting());
    QVERIFY(!child<QPushButton>(w, "reload_button")->isEnabled());
    QVERIFY(!child<QPushButton>(w, "open_button")->isEnabled());

    // Waits up to 20 seconds for the bar to show and reach 20 of the 300 files.
    QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible() && bar->value() >= 20, 20000);
    QVERIFY(stop->isVisible() && stop->isEnabled());
    // The bar's maximum is the number of files found, 300.
    QCOMPARE(bar->maximum(), 300);
    // Either form of status text is allowed: one that starts with the folder path, or one that
    // names a scan.
    QVERIFY(child<QLabel>(w, "status_label")->text().startsWith(folder.path().left(3)) ||
            child<QLabel>(w, "status_label")->text().contains("scan"));
    // Drops are turned away while the run goes on.
    QMimeData* data = filesData({folder.path()});
    // A drag entering during the run must be refused at the enter event.
    QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &enter);
    // The window turns the drag away while the run goes on; the data is deleted after the check.
    QVERIFY(!enter.isAccepted());
    delete data;

    // Stop ends the run early.
    QTest::mouseClick(stop, Qt::LeftButton);
    // Waits up to 20 seconds for runFinished after Stop.
    QVERIFY(finished.wait(20000));
    ticker.stop();
    // Fails when the event loop stood still for two seconds or more at any point in the run.
    QVERIFY2(longestGap < 2000, qPrintable(QString("the event loop stood still for %1 ms").arg(longestGap)));
    QVERIFY(!bar->isVisible());
    QVERIFY(!stop->isVisible());
    QVERIFY(child<QPushButton>(w, "reload_button")->isEnabled());

    // Ended early; what was written is whole, and nothing half written is left.
    const QStringList outputs = QDir(folder.path()).entryList({"*.TIF"}, QDir::Files);
    // At least 20 outputs, because the bar had reached 20 before Stop, and fewer than 300, because
    // Stop ended the run early.
    QVERIFY2(outputs.size() >= 20 && outputs.size() < 300, qPrintable(QString::number(outputs.size())));
    // The folder holds the 300 inputs and the finished outputs and nothing else, so no partial
    // file remains.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), 300 + outputs.size());
    for (const QString& name : outputs) {
        const QImage written = tiffImage(folder.filePath(name));
        QVERIFY2(!written.isNull(), qPrintable(name));
        // Every output must read as a whole picture, 32 wide like the scans writeScans made.
        QCOMPARE(written.width(), 32);
    }
    // The status counts the pictures written and says the run was stopped.
    QCOMPARE(child<QLabel>(w, "status_label")->text(),
             QString("Stopped: %1 pictures written, 0 skipped.").arg(outputs.size()));
    QVERIFY(closer_->seen.isEmpty());
}

void TestMainWindow::shortRunShowsNoProgress() {
    SKIP_WITHOUT_REAL_SCANS();
    ScanCopies scans;
    const QString path = scans.copy("v4.32-height-amplitude-256.007");
    ZArezivUda& w = *window_;
    recorder_.realRun = true;
    auto* bar = child<QProgressBar>(w, "progress_bar");
    // The bar never comes before the delay; a busy machine may stretch this
    // short run past it, and then the bar is right to come.
    qint64 barShownAt = -1;
    // The watch polls every 5 ms and records when the bar first became visible; -1 means it never
    // did.
    QElapsedTimer clock;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (barShownAt < 0 && bar->isVisible()) barShownAt = clock.elapsed();
    });
    // The watch starts before the clock, so no tick before the run counts as the bar showing.
    watch.start(5);
    clock.start();
    // One real scan and one missing file make a short run that ends with one picture written and
    // one file skipped.
    QVERIFY(convertAndWait(w, {'"' + path + '"', '"' + scans.path("missing.001") + '"'}));
    // Either the bar never showed, or it showed no sooner than the window's delay.
    QVERIFY2(barShownAt < 0 || barShownAt >= ZArezivUda::progress_delay_ms,
             qPrintable(QString("the progress bar came after %1 ms").arg(barShownAt)));
    // The status uses the singular for one picture.
    QCOMPARE(child<QLabel>(w, "status_label")->text(), QString("1 picture written, 1 skipped."));
}

void TestMainWindow::statusCountsOutputs_data() {
    // Each input as "outcome:kind,kind"; the kinds of the files it wrote.
    QTest::addColumn<QStringList>("inputs");
    // inputs lists each made-up file's outcome and the kinds it wrote; status is the expected
    // text.
    QTest::addColumn<QString>("status");
    // Example row: one converted input that wrote a picture gives "1 picture written, 0 skipped."
    QTest::newRow("one picture") << QStringList{"converted:picture"} << "1 picture written, 0 skipped.";
    QTest::newRow("pictures and figures of two inputs")
        << QStringList{"converted:picture,figure", "converted:picture,figure"}
        << "2 pictures, 2 figures written, 0 skipped.";
    // The kinds are given out of order, yet the status lists them as picture, heights file, 16-bit
    // PNG, figure, record.
    QTest::newRow("every kind once, in the order of the list")
        << QStringList{"converted:record,figure,gray16,heights,picture"}
        << "1 picture, 1 heights file, 1 16-bit PNG, 1 figure, 1 record written, 0 skipped.";
    QTest::newRow("every kind twice")
        << QStringList{"converted:picture,heights,gray16,figure,record", "converted:picture,heights,gray16,figure,record"}
        << "2 pictures, 2 heights files, 2 16-bit PNGs, 2 figures, 2 records written, 0 skipped.";
    // A write_failed input counts as "not written" while its picture still counts as written. A
    // skipped input's record counts as written. An empty list after ':' writes nothing.
    QTest::newRow("a figure lost, a record of a skipped input")
        << QStringList{"write_failed:picture", "skipped:record", "up_to_date:"}
        << "1 picture, 1 record written, 1 skipped, 1 not written, 1 up to date.";
    // With nothing written the status says "0 files written". The passed_over input counts among
    // the skipped here, giving 2.
    QTest::newRow("nothing written") << QStringList{"skipped:", "passed_over:"} << "0 files written, 2 skipped.";
}

// The status line names the files written by kind, over the whole run.
void TestMainWindow::statusCountsOutputs() {
    QFETCH(QStringList, inputs);
    QFETCH(QString, status);
    // These maps turn each row's words into the engine's outcome and kind values.
    const QMap<QString, dozaru::FileOutcome> outcomes{
        {"converted", dozaru::FileOutcome::converted}, {"write_failed", dozaru::FileOutcome::write_failed},
        {"skipped", dozaru::FileOutcome::skipped}, {"passed_over", dozaru::FileOutcome::passed_over},
        {"up_to_date", dozaru::FileOutcome::up_to_date}};
    const QMap<QString, dozaru::OutputKind> kinds{
        {"picture", dozaru::OutputKind::picture}, {"heights", dozaru::OutputKind::heights},
        {"gray16", dozaru::OutputKind::gray16}, {"figure", dozaru::OutputKind::figure},
        {"record", dozaru::OutputKind::record}};
    // Each input becomes one report, queued in the recorder before the run so the recorder's
    // runner hands them to the window.
    for (const QString& input : inputs) {
        const QStringList parts = input.split(':');
        dozaru::FileReport report;
        // Paths are numbered by how many reports are already queued: /x/0.001, /x/1.001, and so
        // on.
        report.path = "/x/" + std::to_string(recorder_.reports.size()) + ".001";
        // SkipEmptyParts makes "up_to_date:" give no outputs at all rather than one with an empty
        // kind.
        for (const QString& kind : parts[1].split(',', Qt::SkipEmptyParts))
            report.outputs.push_back({report.path + "." + kind.toStdString(), kinds.value(kind)});
        // finish sets the report's outcome for the path.
        report.finish(report.path, outcomes.value(parts[0]));
        recorder_.reports << report;
    }
    // The run names a made-up folder, so the status line shows the reports' counts and then a
    // preview failure after a double space.
    QVERIFY(convertAndWait(*window_, {"\"/x\""}));
    // The run's part, before why the preview of a made-up file fails.
    QCOMPARE(child<QLabel>(*window_, "status_label")->text().section("  ", 0, 0), status);
}

void TestMainWindow::warningsOfARun_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("detailLines");
    // A single warning gets its own box with no details.
    QTest::newRow("one, as its own box") << 1 << "" << "WARNING: Bad file name: /x/0.001" << 0;
    QTest::newRow("one with the system's reason")
        << 1 << "No space left on device" << "WARNING: Bad file name: /x/0.001 (No space left on device)" << 0;
    // Nine warnings go in one box: the first five are quoted, the rest counted as "... and 4
    // more", and the details list all nine, one per line.
    QTest::newRow("nine in one box")
        << 9 << ""
        << "The run gave 9 warnings:\nWARNING: Bad file name: /x/0.001\nWARNING: Bad file name: /x/1.001\n"
           "WARNING: Bad file name: /x/2.001\nWARNING: Bad file name: /x/3.001\nWARNING: Bad file name: /x/4.001\n"
           "... and 4 more (Show Details lists them all)."
        << 9;
}

void TestMainWindow::warningsOfARun() {
    QFETCH(int, count);
    QFETCH(QString, reason);
    QFETCH(QString, text);
    QFETCH(int, detailLines);
    // Each queued warning is a bad_file_name for /x/i.001 with the row's reason.
    for (int i = 0; i < count; ++i)
        recorder_.warnings.append({dozaru::Failure::bad_file_name, "/x/" + std::to_string(i) + ".001",
                                   reason.toStdString(), 0});
    // One run carries all the warnings, so the box is shown once at its end.
    QVERIFY(convertAndWait(*window_, {"\"/x\""}));
    QCOMPARE(closer_->seen.size(), 1);
    QCOMPARE(closer_->seen.first().text, text);
    QCOMPARE(closer_->seen.first().icon, QMessageBox::Warning);
    const QString details = closer_->seen.first().details;
    // The detail lines are counted as the number of newlines plus one, or 0 when the details are
    // empty.
    QCOMPARE(details.isEmpty() ? 0 : int(details.count('\n')) + 1, detailLines);
    // The details end with the last warning, so none of the nine was lost.
    if (detailLines) QVERIFY(details.endsWith("WARNING: Bad file name: /x/8.001"));
}

void TestMainWindow::openButtonConverts_data() {
    QTest::addColumn<bool>("folder");
    // The rows open two files, or the folder that holds them.
    QTest::newRow("two files") << false;
    QTest::newRow("a folder") << true;
}

void TestMainWindow::openButtonConverts() {
    QFETCH(bool, folder);
    // The scans go in a subfolder, so the folder row can type the folder's name from its parent.
    QTemporaryDir place;
    const QString scans = place.filePath("scans");
    QVERIFY(QDir().mkpath(scans));
    QVERIFY(writeScans(scans, 2));
    ZArezivUda& w = *window_;
    // With realRun the chosen files are converted for real, so their TIFs can be checked below.
    recorder_.realRun = true;
    // The file dialog opens inside the button's click. A timer running in the dialog's event loop
    // finds it as the active modal widget and fills it in.
    QTimer chooser;
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        // The timer keeps firing, and does nothing, until the dialog is up.
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        chooser.stop();
        // As typed into the name field, or picked in the list, which fills it in.
        dialog->setDirectory(folder ? place.path() : scans);
        // The two names are quoted in one field, as a multiple selection writes them. In the
        // folder row the text is the folder's name, typed from its parent.
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText(folder ? "scans" : "\"scan000.001\" \"scan001.001\"");
        // Accepting the dialog ends the click and starts the run that runAndWait waits for.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    chooser.start(20);
    // The click opens the dialog, and runAndWait then waits for the run that accepting it starts.
    QVERIFY(runAndWait(w, [&] { QTest::mouseClick(child<QPushButton>(w, "open_button"), Qt::LeftButton); }));
    // Picked files come back as two quoted paths, a folder as one quoted path.
    const QStringList expected = folder ? QStringList{'"' + scans + '"'}
                                        : QStringList{'"' + scans + "/scan000.001\"", '"' + scans + "/scan001.001\""};
    QCOMPARE(w.lastFileList(), expected);
    // Both scans were converted: their TIFs sit beside them.
    QCOMPARE(QDir(scans).entryList({"*.TIF"}, QDir::Files), QStringList({"scan000.001.TIF", "scan001.001.TIF"}));
    QVERIFY(closer_->seen.isEmpty());

    // Ctrl+O asks again, in the folder used last; cancelling converts nothing.
    QTimer canceller;
    // Set by the timer to the folder the second dialog opened in, before it cancels that dialog.
    QString openedIn;
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            // The folder is read before the dialog is rejected, so the test knows where it opened.
            openedIn = dialog->directory().absolutePath();
            dialog->reject();
        }
    });
    canceller.start(20);
    // The window is activated again, since the dialog had taken activation and Ctrl+O needs the
    // active window.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // Ctrl+O opens the dialog again, as the Open button did.
    QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
    // The dialog opened in the scans folder, the one used last.
    QCOMPARE(openedIn, scans);
    // Cancelling started no run: there is still one.
    QCOMPARE(recorder_.runs.size(), 1);
}

void TestMainWindow::colorTableLookup() {
    // The order the window asks for: current folder, the user's, the package's.
    const QStringList folders = dozaru::app::color_table_folders();
    // Three folders in a fixed order: ".", the user's dozaru folder under XDG_CONFIG_HOME, and one
    // whose path ends in /dozaru.
    QCOMPARE(folders.size(), 3);
    QCOMPARE(folders[0], QString("."));
    QCOMPARE(folders[1], qEnvironmentVariable("XDG_CONFIG_HOME") + "/dozaru");
    QVERIFY(folders[2].endsWith("/dozaru"));
    std::vector<std::string> given;
    for (const QString& folder : folders) given.push_back(folder.toStdString());
    // The engine state is given the same three folders in the same order.
    QCOMPARE(window_->engineState().color_table_folders, given);

    // The sample tables the package installs read as three tables.
    QStringList printed;
    // Each of tables 1 to 3 in the installed file must load and print one "Using Color Table n:"
    // message.
    for (int table : {1, 2, 3}) {
        dozaru::ColorTable palette;
        dozaru::FileReport report;
        // Each table is loaded straight from the installed file, not through the folder lookup.
        dozaru::load_color_table(table, 1, DOZARU_SOURCE_DIR "/res/color.par", report, palette);
        // Entry 255, the last of the table, must not be black, so a table that failed to load and
        // stayed at zero is caught.
        QVERIFY(palette.entries[255].red + palette.entries[255].green + palette.entries[255].blue > 0);
        for (const dozaru::Message& message : report.messages)
            if (const std::string* text = std::get_if<std::string>(&message)) printed << QString::fromStdString(*text);
    }
    // Exactly one message per table, in table order.
    QCOMPARE(printed, QStringList({"Using Color Table 1:\n", "Using Color Table 2:\n", "Using Color Table 3:\n"}));

    // A table found in the second folder colours the picture.
    QTemporaryDir place;
    // "first" stays empty, "second" gets the table, "scans" gets the scan.
    for (const char* sub : {"first", "second", "scans"}) QVERIFY(QDir(place.path()).mkdir(sub));
    {
        QFile table(place.filePath("second/color.par"));
        QVERIFY(table.open(QIODevice::WriteOnly));
        // The header line names the table number, 4.
        table.write("Color Table 4: red\n");
        // 256 lines of "255 0 0" make every entry of table 4 pure red.
        for (int level = 0; level < 256; ++level) table.write("255 0 0\n");
    }
    QVERIFY(writeScans(place.filePath("scans"), 1));
    ZArezivUda& w = *window_;
    // Only first and second are searched. First holds no table, so table 4 comes from second.
    w.engineState().color_table_folders = {place.filePath("first").toStdString(), place.filePath("second").toStdString()};
    recorder_.realRun = true;
    auto* combo = child<QComboBox>(w, "color_combo");
    combo->setCurrentIndex(colorTableIndex);
    emit combo->activated(colorTableIndex);
    child<QLineEdit>(w, "color_table_edit")->setText("4");
    const QString scan = place.filePath("scans/scan000.001");
    // The run must find table 4 in the second folder and raise no box.
    QVERIFY(convertAndWait(w, {'"' + scan + '"'}));
    const QImage written = tiffImage(scan + ".TIF");
    QVERIFY(!written.isNull());
    QVERIFY(closer_->seen.isEmpty());
    // Every pixel of the written picture is pure red, so the table from the second folder coloured
    // it.
    for (int y = 0; y < written.height(); ++y)
        for (int x = 0; x < written.width(); ++x) QCOMPARE(written.pixel(x, y), qRgb(255, 0, 0));

    // A table found nowhere: one box that names the folders searched.
    child<QLineEdit>(w, "color_table_edit")->setText("5");
    // Table 5 is in neither folder. The run gives one box that names the missing table and both
    // folders it searched.
    QVERIFY(convertAndWait(w, {'"' + scan + '"'}));
    QCOMPARE(closer_->seen.size(), 1);
    QVERIFY(closer_->seen.first().text.contains("color table 5"));
    // Both searched folders appear in the box's text.
    QVERIFY(closer_->seen.first().text.contains(place.filePath("first")));
    QVERIFY(closer_->seen.first().text.contains(place.filePath("second")));
}

void TestMainWindow::infoPanelOfRealFiles() {
    SKIP_WITHOUT_REAL_SCANS();
    // The scans are copied, so the long-named copy sits in a folder the test can write.
    ScanCopies scans;
    // A name too long for its label: cut in the middle, whole in the tooltip.
    const QString longName = QString(60, 'n') + "-v5.12-height-amplitude-512.001";
    // The long name has 91 characters: 60 of 'n' and the 31 of "-v5.12-height-amplitude-512.001".
    QVERIFY(QFile::copy(scans.copy("v5.12-height-amplitude-512.001"), scans.path(longName)));
    ZArezivUda& w = *window_;
    recorder_.realRun = true;
    QVERIFY(convertAndWait(w, {'"' + scans.path(longName) + '"'}));
    auto* fileName = child<QLabel>(w, "file_name_label");
    // The tooltip keeps the whole name.
    QCOMPARE(fileName->toolTip(), "File name: " + longName);
    // The label holds the ellipsis character, U+2026, where the name was cut.
    QVERIFY(fileName->text().contains(QChar(0x2026)));
    // The cut text fits within the label's width.
    QVERIFY(fileName->fontMetrics().horizontalAdvance(fileName->text()) <= fileName->width());
    // The scan size is shown with no '~'.
    QVERIFY(!child<QLabel>(w, "scan_size_label")->text().contains('~'));

    // The setpoint is shown to seven decimals, with its unit.
    QCOMPARE(child<QLabel>(w, "setpoint_label")->text(), QString("Setpoint: 0.6134647 V"));
    QVERIFY2(child<QLabel>(w, "z_scale_label")->text().startsWith("ZScale: 5681.9"),
             qPrintable(child<QLabel>(w, "z_scale_label")->text()));
    QVERIFY(child<QLabel>(w, "z_scale_label")->text().endsWith(" nm"));
}

void TestMainWindow::settingsKeptBetweenSessions() {
    {
        ZArezivUda& w = *window_;
        // The click unticks ignore, so the Z range field is enabled.
        QTest::mouseClick(child<QCheckBox>(w, "ignore_z_range_check"), Qt::LeftButton, {}, QPoint(5, 8));
        child<QLineEdit>(w, "z_range_edit")->setText("250.5");
        child<QLineEdit>(w, "brightness_edit")->setText("70");
        child<QComboBox>(w, "color_combo")->setCurrentIndex(6);
        child<QComboBox>(w, "level_combo")->setCurrentIndex(2);
        child<QCheckBox>(w, "figure_check")->setChecked(true);
        child<QCheckBox>(w, "autorange_check")->setChecked(true);
        child<QLineEdit>(w, "autorange_edit")->setText("1.5");
        child<QCheckBox>(w, "heights_check")->setChecked(true);
        // A field that fails its check keeps its last good value.
        child<QLineEdit>(w, "color_offset_edit")->setText("lots");
        // close() writes the settings before the window is destroyed, and the failed offset raises
        // no box on the way out.
        QVERIFY(w.close());
        QVERIFY(closer_->seen.isEmpty());
    }
    // fieldsOf lists the controls in a fixed order: Z range, brightness, colour, offset, ignore,
    // level, figure, auto range, percentile, scale, heights.
    const auto fieldsOf = [](ZArezivUda& w) {
        return QStringList{child<QLineEdit>(w, "z_range_edit")->text(), child<QLineEdit>(w, "brightness_edit")->text(),
                           child<QComboBox>(w, "color_combo")->currentText(),
                           child<QLineEdit>(w, "color_offset_edit")->text(),
                           child<QCheckBox>(w, "ignore_z_range_check")->isChecked() ? "ignore" : "z range",
                           child<QComboBox>(w, "level_combo")->currentText(),
                           child<QCheckBox>(w, "figure_check")->isChecked() ? "figure" : "-",
                           child<QCheckBox>(w, "autorange_check")->isChecked() ? "auto" : "-",
                           child<QLineEdit>(w, "autorange_edit")->text(),
                           child<QCheckBox>(w, "scale_check")->isChecked() ? "scale" : "-",
                           child<QCheckBox>(w, "heights_check")->isChecked() ? "heights" : "-"};
    };
    // The built-in starting values in fieldsOf's order.
    const QStringList starting{"100", "50", "Orange", "0", "ignore", "none", "-", "-", "0.5", "-", "-"};
    {
        ZArezivUda next;
        // The offset comes back as 0, because "lots" failed and its last good value was kept.
        QCOMPARE(fieldsOf(next),
                 QStringList({"250.5", "70", "Purple", "0", "z range", "poly2", "figure", "auto", "1.5", "-", "heights"}));
        QVERIFY(child<QLineEdit>(next, "autorange_edit")->isEnabled());
        // Ignore is off here, yet the Z range is greyed because auto range is on.
        QVERIFY(!child<QLineEdit>(next, "z_range_edit")->isEnabled());  // auto range greys it
        next.show();
        // Reset Settings in the context menu brings every field back to its starting value.
        closer_->chooseInMenu = "Reset &Settings";
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(300, 160), next.mapToGlobal(QPoint(300, 160)));
        QCoreApplication::sendEvent(&next, &event);
        QCOMPARE(fieldsOf(next), starting);
    }
    // A further new window also starts from the starting values, so the reset cleared the store
    // too, not just the fields.
    QCOMPARE(fieldsOf(*std::make_unique<ZArezivUda>()), starting);

    // Values edited by hand that the fields would refuse give the starting
    // ones; a tick set by hand is taken.
    QSettings store(QStringLiteral("dozaru"), QStringLiteral("dozaru"));
    // Each value written here is refused by its field: brightness above 100, an unknown colour,
    // 1e99 for the Z range, and a percentile of 50, which must be below 50.
    store.setValue("Window/brightness", 500);
    store.setValue("Window/color", "Pink");
    store.setValue("Window/zRange", "1e99");
    store.setValue("Window/autorangePercent", "50");
    store.setValue("Window/scale", true);
    // sync writes the values to the store before the next window reads them.
    store.sync();
    ZArezivUda edited;
    QStringList scaleTicked = starting;
    // Index 9 of fieldsOf's list is the scale box, the one value taken from the store.
    scaleTicked[9] = "scale";
    QCOMPARE(fieldsOf(edited), scaleTicked);
}


// The manual page names every caption, box, button and choice the window
// shows, so that a control added to the window cannot be left out of it.
void TestMainWindow::manualNamesEveryControl() {
    // The manual page source in the source tree, read as UTF-8.
    QFile source(QStringLiteral(DOZARU_SOURCE_DIR "/res/dozaru.h2m"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    // The words of the page as man shows them: no font changes, "\-" as "-",
    // and the request at the start of a line left out.
    QString page = QString::fromUtf8(source.readAll());
    // In C++ source "\\\\f[BIRP]" is the pattern \\f[BIRP], which matches a literal backslash, f
    // and a font letter.
    page.remove(QRegularExpression(QStringLiteral("\\\\f[BIRP]")));
    // Each "\-" becomes a plain hyphen, as man shows it.
    page.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    // A dot and capital letters at the start of a line, with one blank after, is dropped and
    // leaves a newline.
    page.replace(QRegularExpression(QStringLiteral("(^|\\n)\\.[A-Z]+ ?")), QStringLiteral("\n"));
    // simplified turns each run of whitespace into one space, so a control name broken across
    // source lines still matches.
    page = page.simplified();

    // shown drops every '&' and then one trailing colon: "&Name:" becomes "Name".
    const auto shown = [](QString text) { return text.remove(u'&').chopped(text.endsWith(u':') ? 1 : 0).trimmed(); };
    // The window's own controls, not those of the boxes it owns (About).
    const auto inWindow = [this](const QWidget* widget) { return widget->window() == window_.get(); };
    // Collects group titles, check boxes, buttons with text, captions with a buddy and a colon,
    // and the choices of three lists.
    QStringList controls;
    for (const QGroupBox* box : window_->findChildren<QGroupBox*>())
        if (inWindow(box)) controls << box->title();
    for (const QCheckBox* check : window_->findChildren<QCheckBox*>())
        if (inWindow(check)) controls << shown(check->text());
    for (const QPushButton* button : window_->findChildren<QPushButton*>())
        if (inWindow(button) && !button->text().isEmpty()) controls << shown(button->text());
    // The captions of fields; the units beside them have no colon.
    for (const QLabel* label : window_->findChildren<QLabel*>())
        if (inWindow(label) && label->buddy() && label->text().endsWith(u':')) controls << shown(label->text());
    // The choices of the level, align and figure lists must be named too; the colour and channel
    // lists are left out of this check.
    for (const char* name : {"level_combo", "align_combo", "figure_combo"}) {
        const QComboBox* combo = child<QComboBox>(*window_, name);
        for (int i = 0; i < combo->count(); ++i) controls << combo->itemText(i);
    }
    // More than 20 names are required, so a lookup that found no controls cannot pass.
    QVERIFY(controls.size() > 20);
    // Each name must appear word for word in the flattened page.
    for (const QString& control : std::as_const(controls))
        QVERIFY2(page.contains(control), qPrintable("dozaru(1) does not name \"" + control + "\""));
}

// QTEST_MAIN defines main for this class. The moc file is included because the Q_OBJECT class is
// declared in this .cpp.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"

namespace {

// What the engine makes of the preview's words, as the view would show it.
QList<QImage> engineImages(const dozaru::OptionList& words, dozaru::EngineState& state) {
    // Runs the engine's preview on the given words with a quiet reporter and converts each image
    // to RGB32, as shownImages does, so the two lists compare pixel for pixel.
    QuietReporter quiet;
    dozaru::ScanInfo info;
    QList<QImage> images;
    // The state passed in carries colour-table folders, so the engine finds the same tables the
    // window uses.
    for (const QImage& image : PreviewRenderer::imagesOf(dozaru::run_preview(words, info, quiet, state)))
        images << image.convertToFormat(QImage::Format_RGB32);
    return images;
}

// A two-channel scan of 2 x 1 µm in the folder, converted and previewed.
bool convertPairScan(ZArezivUda& window, const QTemporaryDir& folder) {
    // The scan is written from the two-channel fixture beside the other files of the folder.
    const QString scan = folder.filePath("pair.spm");
    // The && chain stops at the first failure. True means the scan was written, converted and is
    // now the file the preview shows.
    return dozaru::fixtures::write_bytes(scan.toStdString(), dozaru::fixtures::height_and_phase_scan().bytes()) &&
           convertAndWait(window, {'"' + scan + '"'}) && window.previewFile() == scan;
}

// Each shown image is converted to RGB32 for comparison with engineImages.
QList<QImage> shownImages(ZArezivUda& window) {
    QList<QImage> images;
    for (const QImage& image : window.previewView()->images()) images << image.convertToFormat(QImage::Format_RGB32);
    return images;
}

}  // namespace

// Every control renders the preview again from memory with the words it
// would send, writes nothing, and the status says the files are not yet so.
void TestMainWindow::previewFollowsEveryControl() {
    // Each step changes one control, then checks that the preview's words changed, that nothing
    // new was written, and that the shown images equal what the engine makes of those words.
    QTemporaryDir folder;
    ZArezivUda& w = *window_;
    recorder_.realRun = true;
    // Every later step compares against the folder as it stands after this first real conversion.
    QVERIFY(convertPairScan(w, folder));
    // The folder's entries after the real run; every step must leave them unchanged.
    const QStringList written = QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // Two images of 2 x 1 µm in 24 x 16 samples side by side: shown four
    // times as wide as high, not three.
    const QRect area = w.previewView()->imageArea();
    // Two images of 24 x 16 samples would be 48 x 16, or 3:1, but their sizes of 2 x 1 µm each
    // make 4 x 1 µm, so the area must come within 0.05 of 4.
    QVERIFY2(qAbs(double(area.width()) / area.height() - 4.0) < 0.05, qPrintable(QString::number(area.width()) + "x" + QString::number(area.height())));
    QVERIFY(!w.previewView()->images().isEmpty());
    // Before any change, the status does not say the files are out of date.
    QVERIFY(!child<QLabel>(w, "status_label")->text().contains(ZArezivUda::not_written_text));

    // choose sets a list's index and emits activated by hand, since setCurrentIndex does not emit
    // it.
    const auto choose = [&](const char* name, int index) {
        auto* combo = child<QComboBox>(w, name);
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    };
    // type sets the text and emits textEdited by hand, since setText does not emit the signal that
    // typing does.
    const auto type = [&](const char* name, const QString& text) {
        auto* edit = child<QLineEdit>(w, name);
        edit->setText(text);
        // The preview is rebuilt from the edit signal alone, with no run.
        emit edit->textEdited(text);
    };
    const auto click = [&](const char* name) { QTest::mouseClick(child<QCheckBox>(w, name), Qt::LeftButton, {}, QPoint(5, 8)); };
    // The steps build on one another; for example, the figure format step changes the figure that
    // the step before it turned on.
    const struct {
        const char* change;
        std::function<void()> act;
        const char* word;  // now among the preview's words
    } steps[] = {
        {"level", [&] { choose("level_combo", 2); }, "-level=poly2"},
        {"align", [&] { choose("align_combo", 2); }, "-align=mdiff"},
        {"mask", [&] { click("mask_check"); }, "-mask=1"},
        {"mask deviations", [&] { type("mask_edit", "2.5"); }, "-mask=2.5"},
        {"colour", [&] { choose("color_combo", 7); }, "-color=Viridis"},
        {"brightness", [&] { type("brightness_edit", "70"); }, "-brightness=70"},
        {"colour offset", [&] { type("color_offset_edit", "3000"); }, "-coloroffset=3000"},
        {"z range", [&] { click("ignore_z_range_check"); }, "-zrange=100.000000"},
        {"z range value", [&] { type("z_range_edit", "20"); }, "-zrange=20.000000"},
        {"auto range", [&] { click("autorange_check"); }, "-autorange=0.5"},
        {"split", [&] { click("split_check"); }, "-split"},
        {"figure", [&] { click("figure_check"); }, "-figure"},
        {"figure format", [&] { choose("figure_combo", 2); }, "-figure=svg"},
        {"heights", [&] { click("heights_check"); }, "-heights"},
        {"output folder", [&] { type("out_dir_edit", folder.filePath("out")); }, ""},
    };
    // A separate engine state, given the window's colour-table folders, so the engine renders with
    // the same palettes.
    dozaru::EngineState state;
    // Only the table folders are copied from the window's state.
    state.color_table_folders = w.engineState().color_table_folders;
    for (const auto& step : steps) {
        // The words before the change, so the step can show that it changed them.
        const std::vector<std::string> before = w.previewWords().words;
        step.act();
        QVERIFY2(previewSettled(w), step.change);
        const std::vector<std::string>& words = w.previewWords().words;
        // Every step, even the output folder with no word to look for, must change the preview's
        // words.
        QVERIFY2(words != before, step.change);
        // An empty word skips the search, as for the output folder.
        if (*step.word) QVERIFY2(std::find(words.begin(), words.end(), std::string(step.word)) != words.end(), step.change);
        // The folder's entries are the same as after the first run, so the new output folder named
        // by the last step is never created by the preview.
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), written);
        QVERIFY2(child<QLabel>(w, "status_label")->text().contains(ZArezivUda::not_written_text), step.change);
        const QList<QImage> shown = shownImages(w);
        QVERIFY2(!shown.isEmpty(), step.change);
        // The window's images must equal a fresh engine render of the same words, so the preview
        // is not left showing an older picture.
        QVERIFY2(shown == engineImages(w.previewWords(), state), step.change);
    }
    // The split file's two pictures, each with its figure.
    QCOMPARE(shownImages(w).size(), 2);
    // Reload writes what the preview showed, and says so no more.
    QVERIFY(runAndWait(w, [&] { w.reload(); }));
    // Reload writes into the new output folder the split file's first picture and its figure in
    // SVG, as the preview last showed them.
    QVERIFY(QFileInfo(folder.filePath("out/pair.spm.1.TIF")).isFile());
    QVERIFY(QFileInfo(folder.filePath("out/pair.spm.1.figure.svg")).isFile());
    // After Reload the status no longer says the files are out of date.
    QVERIFY(!child<QLabel>(w, "status_label")->text().contains(ZArezivUda::not_written_text));
    QVERIFY(closer_->seen.isEmpty());
}

namespace {

// The texts of all items in order, for a whole-list comparison.
QStringList itemTexts(const QComboBox* combo) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    return texts;
}

// Picks the entry by its text and emits activated by hand, as a user's choice would.
void chooseChannel(ZArezivUda& window, const QString& text) {
    auto* channels = child<QComboBox>(window, "channel_combo");
    // findText returns -1 when the entry is missing, which the check below reports with the wanted
    // name.
    const int index = channels->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    channels->setCurrentIndex(index);
    emit channels->activated(index);
}

}  // namespace

// The channel the preview shows is the one Reload writes, alone and pixel
// for pixel, its figure too; the status line counts what was written.
void TestMainWindow::channelIsWhatReloadWrites() {
    QTemporaryDir folder;
    ZArezivUda& w = *window_;
    recorder_.realRun = true;
    // The pair scan is converted for real once, which writes one picture holding both channels.
    QVERIFY(convertPairScan(w, folder));
    const QString scan = folder.filePath("pair.spm");
    auto* status = child<QLabel>(w, "status_label");
    // The first run wrote one picture and skipped nothing.
    QCOMPARE(status->text(), QString("1 picture written, 0 skipped."));
    const QImage both = tiffImage(scan + ".TIF");
    // Both channels side by side: 48 x 16, two images of 24 x 16.
    QCOMPARE(both.size(), QSize(48, 16));
    // The list holds All, then the scan's two channels by name.
    QCOMPARE(itemTexts(child<QComboBox>(w, "channel_combo")), QStringList({"All", "Height", "Phase"}));

    // Choosing Phase rebuilds the preview only; nothing is written until Reload.
    chooseChannel(w, "Phase");
    QVERIFY(previewSettled(w));
    // The status now says the files on disk no longer match the preview.
    QVERIFY(status->text().contains(ZArezivUda::not_written_text));
    // Reload sends "-channel=Phase" and writes that channel only.
    QVERIFY(runAndWait(w, [&] { w.reload(); }));
    QVERIFY(recorder_.runs.last().contains("-channel=Phase"));
    QVERIFY(!status->text().contains(ZArezivUda::not_written_text));
    // The phase image alone, as it stood beside the height one.
    const QImage phase = tiffImage(scan + ".TIF");
    // The phase picture is the right half of the two-channel one: x from 24, 24 wide, 16 high.
    QCOMPARE(phase, both.copy(24, 0, 24, 16));
    QCOMPARE(shownPicture(w), phase);
    QCOMPARE(status->text(), QString("1 picture written, 0 skipped."));

    // With a figure the preview is the figure, and so is the file.
    QTest::mouseClick(child<QCheckBox>(w, "figure_check"), Qt::LeftButton, {}, QPoint(5, 8));
    // Ticking the figure rebuilds the preview as the figure.
    QVERIFY(previewSettled(w));
    QVERIFY(runAndWait(w, [&] { w.reload(); }));
    // Both outputs are counted in the status.
    QCOMPARE(status->text(), QString("1 picture, 1 figure written, 0 skipped."));
    // The figure is read as a PNG and converted to RGB32 for the comparison.
    const QImage figure = QImage(scan + ".figure.png").convertToFormat(QImage::Format_RGB32);
    QVERIFY(!figure.isNull());
    QCOMPARE(shownPicture(w), figure);
    // The TIF is still the phase channel alone.
    QCOMPARE(tiffImage(scan + ".TIF"), phase);
    QVERIFY(closer_->seen.isEmpty());
}

// The channel is chosen by name for every file of the run and kept between
// sessions; a file without it is passed over, and its preview says why.
void TestMainWindow::channelKeptForLaterFiles() {
    QTemporaryDir folder;
    using namespace dozaru::fixtures;
    // a-pair sorts before b-single, so a folder run meets the pair file first.
    QVERIFY(write_bytes(folder.filePath("a-pair.spm").toStdString(), height_and_phase_scan().bytes()));
    // b-single has one image, so it lacks a Phase channel.
    ScanFile single;
    single.header_lines = standard_header(4096, 16, 1, 150.0);
    single.padded_header_length = 4096;
    // A single image of 16 samples.
    single.images = {smooth_surface(16, 2)};
    QVERIFY(write_bytes(folder.filePath("b-single.001").toStdString(), single.bytes()));
    const QString pair = folder.filePath("a-pair.spm");
    {
        ZArezivUda& w = *window_;
        recorder_.realRun = true;
        // Converting the folder converts both files.
        QVERIFY(convertAndWait(w, {'"' + folder.path() + '"'}));
        // The preview shows the first file, a-pair.
        QCOMPARE(w.previewFile(), pair);
        const QImage both = tiffImage(pair + ".TIF");
        // Phase is chosen while the pair file is shown, so the choice is kept for the folder's
        // other file.
        chooseChannel(w, "Phase");
        QVERIFY(previewSettled(w));

        // The other file lacks it: the preview says why, the channel stays.
        auto* files = child<QComboBox>(w, "file_combo");
        // Moving to the single file keeps the chosen channel.
        files->setCurrentIndex(1);
        emit files->activated(1);
        QVERIFY(previewSettled(w));
        // The channel stays Phase even on a file without it.
        QCOMPARE(child<QComboBox>(w, "channel_combo")->currentText(), QString("Phase"));
        QVERIFY(child<QLabel>(w, "status_label")->toolTip().contains("No image of the chosen channels in file"));

        // Reload writes the channel of the file that has it and passes the other over.
        QVERIFY(runAndWait(w, [&] { w.reload(); }));
        // Reload writes only the phase half of the pair file, x from 24.
        QCOMPARE(tiffImage(pair + ".TIF"), both.copy(24, 0, 24, 16));
        // The single file is skipped, and the status gives the reason with the channel's name.
        QCOMPARE(child<QLabel>(w, "status_label")->text(),
                 QString("1 picture written, 1 skipped (1 without the channel Phase)."));
        // The skipped file drops out of the file list, leaving one entry.
        QCOMPARE(files->count(), 1);
        QVERIFY(closer_->seen.isEmpty());
        // close() stores the chosen channel in the settings.
        QVERIFY(w.close());
    }
    {
        // A new window reads the kept channel from the store.
        ZArezivUda next;
        next.setRunner(recorder_.runner());
        // The kept channel is in the settings, and the channel list shows it, before any file is
        // loaded.
        QCOMPARE(next.settings().channel, std::string("Phase"));
        QCOMPARE(child<QComboBox>(next, "channel_combo")->currentText(), QString("Phase"));
        // The recorder stops converting, so the next run only records its words.
        recorder_.realRun = false;
        QVERIFY(convertAndWait(next, {"\"kept\""}));
        QVERIFY(recorder_.runs.last().contains("-channel=Phase"));
        // All channels send no word at all.
        chooseChannel(next, "All");
        // A run with All chosen is recorded so its words can be checked.
        QVERIFY(convertAndWait(next, {"\"kept\""}));
        // The words are joined, so no word that starts with "-channel" is left at all.
        QVERIFY(!recorder_.runs.last().join(' ').contains("-channel"));
    }
    // A kept value the run would refuse is not taken.
    QSettings store(QStringLiteral("dozaru"), QStringLiteral("dozaru"));
    // Two names joined by a comma are refused when kept.
    store.setValue("Window/channel", "Height,Phase");
    store.sync();
    // A fresh window leaves the channel empty, meaning All, rather than take the refused value.
    QCOMPARE(ZArezivUda().settings().channel, std::string());
}

// A file of eight images: their count in the Image Info, whichever of them
// is shown.
void TestMainWindow::infoCountsImages() {
    QTemporaryDir folder;
    using namespace dozaru::fixtures;
    // The two-channel fixture is the base; its images are trimmed and then extended.
    NewerDialectScan eight = height_and_phase_scan();
    // Only the first image is kept, before seven copies are added.
    eight.images.resize(1);
    // The seven copies, each given another channel name, make eight images in all.
    for (const char* name : {"Amplitude", "Phase", "Deflection", "Friction", "Potential", "Current", "Adhesion"}) {
        eight.images.push_back(eight.images.front());
        eight.images.back().data_type = name;
    }
    const QString scan = folder.filePath("eight.spm");
    QVERIFY(write_bytes(scan.toStdString(), eight.bytes()));
    ZArezivUda& w = *window_;
    recorder_.realRun = true;
    // The eight-image file is converted for real.
    QVERIFY(convertAndWait(w, {'"' + scan + '"'}));
    // The info counts all eight images.
    QCOMPARE(child<QLabel>(w, "double_image_label")->text(), QString("Images: 8"));
    // Nine entries: All and the eight channels.
    QCOMPARE(child<QComboBox>(w, "channel_combo")->count(), 9);
    chooseChannel(w, "Deflection");
    QVERIFY(previewSettled(w));
    // The preview words name the chosen channel, second to last.
    QCOMPARE(w.previewWords().words[w.previewWords().words.size() - 2], std::string("-channel=Deflection"));
    // One channel alone gives one shown image.
    QCOMPARE(w.previewView()->images().size(), 1);
    QCOMPARE(child<QLabel>(w, "double_image_label")->text(), QString("Images: 8"));
}

// A table number of 0 would be read as no table and paint another palette:
// the field refuses it with the reason, live and when a run reads it.
void TestMainWindow::tableZeroRefusedInTheField() {
    QTemporaryDir folder;
    ZArezivUda& w = *window_;
    recorder_.realRun = true;
    QVERIFY(convertPairScan(w, folder));
    // Color Table is chosen so that the table field is enabled and read.
    auto* combo = child<QComboBox>(w, "color_combo");
    combo->setCurrentIndex(colorTableIndex);
    emit combo->activated(colorTableIndex);
    auto* table = child<QLineEdit>(w, "color_table_edit");
    // setText alone does not emit textEdited.
    table->setText("0");
    // textEdited is emitted by hand, as typing would emit it, so the preview reads the field.
    emit table->textEdited("0");
    QVERIFY(previewSettled(w));
    const QString reason = "Please enter an integer between 1 and 20.";
    // The status tooltip carries the field's reason; if it does not, the failure message prints
    // the tooltip's full text.
    QVERIFY2(child<QLabel>(w, "status_label")->toolTip().contains(reason), qPrintable(child<QLabel>(w, "status_label")->toolTip()));
    // The field's own tooltip is exactly the reason.
    QCOMPARE(table->toolTip(), reason);
    QVERIFY(closer_->seen.isEmpty());  // typing raises no box
    // Nor does the preview take any other value a field refuses.
    auto* brightness = child<QLineEdit>(w, "brightness_edit");
    // 150 is out of range for brightness.
    brightness->setText("150");
    emit brightness->textEdited("150");
    QVERIFY(previewSettled(w));
    const std::vector<std::string>& shownWords = w.previewWords().words;
    // The preview keeps the last good brightness, 50, in its words.
    QVERIFY(std::find(shownWords.begin(), shownWords.end(), "-brightness=50") != shownWords.end());
    // The status tooltip names the field before its reason.
    QVERIFY(child<QLabel>(w, "status_label")->toolTip().contains("Brightness: Please enter an integer between 0 and 100."));
    // Brightness is set back to 50, so the run below fails only on table 0.
    brightness->setText("50");
    emit brightness->textEdited("50");
    QVERIFY(previewSettled(w));
    // A run reads the field with its box and never sends table 0.
    QVERIFY(runAndWait(w, [&] { w.reload(); }));
    // The run's read shows the table's reason in its box.
    QCOMPARE(closer_->texts().value(0), reason);
    // The run never sends table 0.
    QVERIFY(!recorder_.runs.last().contains("-color=0"));
    // The table number stays 1, its starting value.
    QCOMPARE(w.settings().color_table_number, 1);
}

void TestMainWindow::sizeAndPlaceKept() {
    // The size the next window must come back with.
    window_->resize(1234, 777);
    // Pending events are processed so the new size takes effect before close() stores it.
    QCoreApplication::processEvents();
    QVERIFY(window_->close());
    // A new window reads the stored size.
    ZArezivUda next;
    QCOMPARE(next.size(), QSize(1234, 777));
}

// The tables of the colour-table file the run would read are in the colour
// list with their colours; choosing one is the Color Table choice with its number.
void TestMainWindow::tablesOfTheFileListed() {
    QTemporaryDir here;
    // A copy of the installed colour-table file goes into a temporary folder.
    QVERIFY(QFile::copy(DOZARU_SOURCE_DIR "/res/color.par", here.filePath("color.par")));
    // The current folder is saved so it can be restored right after the window is built.
    const QString before = QDir::currentPath();
    // The current folder is the first one searched for tables, so the copy there is the file the
    // window lists.
    QVERIFY(QDir::setCurrent(here.path()));
    // The window reads the table file while it is being built.
    ZArezivUda w;
    // The current folder is restored at once, before any check can return early.
    QDir::setCurrent(before);
    auto* combo = child<QComboBox>(w, "color_combo");
    QStringList tables;
    // The entries after Color Table are the tables found in the file, each with an icon.
    for (int i = colorTableIndex + 1; i < combo->count(); ++i) {
        tables << combo->itemText(i);
        QVERIFY(!combo->itemIcon(i).isNull());
    }
    // The three tables of the installed file are listed in order.
    QCOMPARE(tables, QStringList({"Color Table 1", "Color Table 2", "Color Table 3"}));
    // The Color Table entry shows the table its number chooses.
    QCOMPARE(combo->itemIcon(colorTableIndex).cacheKey(), combo->itemIcon(colorTableIndex + 1).cacheKey());
    // Choosing table 2's own entry turns into the Color Table entry with the number 2.
    combo->setCurrentIndex(colorTableIndex + 2);
    emit combo->activated(colorTableIndex + 2);
    // The list shows Color Table, not the table's own entry.
    QCOMPARE(combo->currentText(), QString("Color Table"));
    QCOMPARE(child<QLineEdit>(w, "color_table_edit")->text(), QString("2"));
    QCOMPARE(w.settings().color_choice, std::string("Color Table"));
    // The settings keep the choice as Color Table with table number 2.
    QCOMPARE(w.settings().color_table_number, 2);
    // The Color Table entry's icon now matches table 2's, as it matched table 1's at the starting
    // number.
    QCOMPARE(combo->itemIcon(colorTableIndex).cacheKey(), combo->itemIcon(colorTableIndex + 2).cacheKey());
}
