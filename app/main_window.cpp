#include "main_window.h"

#include <QAccessible>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>

#include <algorithm>
#include <iterator>

#include "about_dialog.h"
#include "automation.h"
#include "color_table.h"
#include "drop_target.h"
#include "message_box_reporter.h"
#include "spin_button.h"

using dozaru::app::IntegerRange;

// Outside any namespace, as Qt's resource macro wants.
static void init_dozaru_resources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(dozaru);
        return true;
    }();
    (void)done;
}

namespace dozaru::app {

QStringList color_table_folders() {
    QStringList folders;
    for (const std::string& folder : dozaru::standard_color_table_folders()) folders << QFile::decodeName(folder.c_str());
    return folders;
}

namespace {

// How many warnings the box's own text lists; the rest are under "Show Details".
constexpr int warnings_in_text = 5;

QString warning_line(const dozaru::FileWarning& warning) {
    QString line = text_from_8bit(dozaru::file_warning_text(warning));
    // The texts end with a line feed, which a box would show as an empty line.
    if (line.endsWith(QLatin1Char('\n'))) line.chop(1);
    if (!warning.reason.empty()) line += QStringLiteral(" (%1)").arg(text_from_8bit(warning.reason));
    return line;
}

}  // namespace

QString warnings_summary(const QList<dozaru::FileWarning>& warnings, QString* details) {
    QStringList lines;
    for (const dozaru::FileWarning& warning : warnings) lines << warning_line(warning);
    if (details) *details = lines.size() > 1 ? lines.join(QLatin1Char('\n')) : QString();
    if (lines.size() <= 1) return lines.value(0);
    QString text = QStringLiteral("The run gave %1 warnings:\n").arg(lines.size());
    text += lines.mid(0, warnings_in_text).join(QLatin1Char('\n'));
    if (lines.size() > warnings_in_text)
        text += QStringLiteral("\n... and %1 more (Show Details lists them all).").arg(lines.size() - warnings_in_text);
    return text;
}

}  // namespace dozaru::app

namespace {

// The window was laid out in dialog units of an 8-point font whose base unit
// is 6 x 13 pixels: one unit is 6/4 pixels across and 13/8 pixels down.
int unitsToX(int units) { return (units * 6 + 2) / 4; }
int unitsToY(int units) { return (units * 13 + 4) / 8; }
QRect unitsToPixels(int x, int y, int width, int height) {
    return QRect(unitsToX(x), unitsToY(y), unitsToX(width), unitsToY(height));
}
constexpr int template_width = 277;
constexpr int template_height = 212;
// The visible part of a drop-down list, whose template height includes its list.
constexpr int combo_height_units = 13;

template <typename Widget>
Widget* place(Widget* widget, const char* name, QRect geometry) {
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(geometry);
    return widget;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* label = place(new QLabel(text, parent), name, geometry);
    // Header texts from files are shown as they are, never as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A caption whose font runs a little wider than the one the layout was made
// for grows to the right, into the free space before its field, instead of
// losing its last letters. Its mnemonic moves the focus to its field.
QLabel* makeCaption(QWidget* parent, const char* name, const QString& text, QRect geometry, QWidget* buddy) {
    QLabel* label = makeLabel(parent, name, text, geometry);
    const int needed = label->fontMetrics().horizontalAdvance(QString(text).remove(QLatin1Char('&'))) + 1;
    if (needed > geometry.width()) label->resize(needed, geometry.height());
    label->setBuddy(buddy);
    return label;
}

QLineEdit* makeEdit(QWidget* parent, const char* name, QRect geometry, const QString& accessibleName) {
    auto* edit = place(new QLineEdit(parent), name, geometry);
    edit->setFocusPolicy(Qt::StrongFocus);
    edit->setAccessibleName(accessibleName);
    // Files dropped anywhere on the window are converted; an edit would take
    // the text that file managers send along and keep it as its value.
    edit->setAcceptDrops(false);
    return edit;
}

QCheckBox* makeCheck(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    return place(new QCheckBox(text, parent), name, geometry);
}

QString statusText(const ConversionRun::Progress& progress, bool stopped) {
    QString text = progress.written == 1 ? QStringLiteral("1 file written")
                                         : QStringLiteral("%1 files written").arg(progress.written);
    text += QStringLiteral(", %1 skipped").arg(progress.skipped);
    if (progress.failed > 0) text += QStringLiteral(", %1 not written").arg(progress.failed);
    if (progress.upToDate > 0) text += QStringLiteral(", %1 up to date").arg(progress.upToDate);
    if (stopped) text = QStringLiteral("Stopped: ") + text;
    return text + QLatin1Char('.');
}

// The settings are kept between sessions in ~/.config/dozaru/dozaru.conf,
// beside the user's own colour tables.
#define DOZARU_SETTINGS QStringLiteral("dozaru"), QStringLiteral("dozaru")
const QString settingsGroup = QStringLiteral("Window");

}  // namespace

ZArezivUda::ZArezivUda(QWidget* parent)
    // A top-level window rather than a dialog, so that window managers give it
    // a taskbar entry of its own.
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      previewBuffer_(std::make_unique<dozaru::Thumbnail>()),
      dropTarget_(new CFileDropTarget(this)) {
    init_dozaru_resources();
    setWindowTitle(QStringLiteral("Dozaru"));
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/dozaru-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/icons/dozaru-32.png"), QSize(32, 32));
    setWindowIcon(icon);

    // The metrics the layout was made for: an 8-point sans serif at 96 dpi.
    QFont dialogFont(QStringLiteral("DejaVu Sans Condensed"));
    dialogFont.setStyleHint(QFont::SansSerif);
    dialogFont.setPixelSize(11);
    setFont(dialogFont);

    setFixedSize(unitsToX(template_width), unitsToY(template_height));
    createControls();
    setTabOrderByScreen();

    // Before the first run the preview is the colour of the window behind it.
    const QColor face = palette().color(QPalette::Window);
    for (int i = 0; i < preview_side * preview_side; ++i) {
        auto* pixel = &previewBuffer_->bytes[static_cast<std::size_t>(i) * dozaru::Thumbnail::bytes_per_pixel];
        pixel[0] = static_cast<std::uint8_t>(face.red());
        pixel[1] = static_cast<std::uint8_t>(face.green());
        pixel[2] = static_cast<std::uint8_t>(face.blue());
        pixel[3] = 0;
    }

    zRangeSpin_->setRange(dozaru::app::z_range_spin_range.minimum, dozaru::app::z_range_spin_range.maximum);
    brightnessSpin_->setRange(dozaru::app::brightness_range.minimum, dozaru::app::brightness_range.maximum);
    // The field accepts tables 0 to 20, so its arrows step within those.
    colorTableSpin_->setRange(dozaru::app::color_table_range.minimum, dozaru::app::color_table_range.maximum);
    colorOffsetSpin_->setRange(dozaru::app::color_offset_range.minimum, dozaru::app::color_offset_range.maximum);
    colorOffsetSpin_->setAcceleration({{0, 1}, {1, 10}, {2, 100}, {4, 500}});

    aboutButton_->setIcon(icon);
    aboutButton_->setIconSize(QSize(32, 32));
    about_box = new CAboutDlg(this);
    about_box->hide();

    engineState_.color_table_folders.clear();
    for (const QString& folder : dozaru::app::color_table_folders())
        engineState_.color_table_folders.push_back(QFile::encodeName(folder).toStdString());

    progressDelay_.setSingleShot(true);
    progressDelay_.setInterval(progress_delay_ms);
    connect(&progressDelay_, &QTimer::timeout, this, &ZArezivUda::showProgress);

    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, this, &QWidget::close);
    auto* open = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this);
    connect(open, &QShortcut::activated, this, &ZArezivUda::openFiles);

    dropTarget_->Register(this);
    loadSettings();
    writeFields();
    updateEnabling();
}

ZArezivUda::~ZArezivUda() {
    // The run writes into members of this window until it has ended.
    run_.reset();
}

void ZArezivUda::createControls() {
    // The frame must leave the whole preview square free, with room for its
    // 2-pixel etched edge, whatever a dialog unit comes to.
    const QRect previewArea(preview_origin, QSize(preview_side, preview_side));
    previewFrame_ = place(new QFrame(this), "preview_frame",
                          unitsToPixels(5, 5, 87, 81).united(previewArea.adjusted(-2, -2, 2, 2)));
    previewFrame_->setFrameStyle(QFrame::Box | QFrame::Sunken);  // etched
    // The preview is painted by the window under this transparent frame.
    previewFrame_->setAttribute(Qt::WA_TransparentForMouseEvents);
    previewFrame_->setAccessibleName(QStringLiteral("Preview"));
    previewFrame_->setAccessibleDescription(QStringLiteral("Picture of the first file the last run converted"));

    zRangeEdit_ = makeEdit(this, "z_range_edit", unitsToPixels(149, 5, 36, 12), QStringLiteral("Z-Range in nm"));
    makeCaption(this, "z_range_label", QStringLiteral("&Z-Range:"), unitsToPixels(105, 7, 30, 10), zRangeEdit_);
    zRangeSpin_ = place(new SpinButton(this), "z_range_spin", unitsToPixels(175, 5, 9, 14));
    zRangeSpin_->attachTo(zRangeEdit_);
    makeLabel(this, "nm_label", QStringLiteral("nm"), unitsToPixels(188, 7, 10, 10))->setBuddy(zRangeEdit_);
    ignoreZRangeCheck_ =
        makeCheck(this, "ignore_z_range_check", QStringLiteral("&Ignore Z-Range"), unitsToPixels(205, 7, 65, 10));

    brightnessEdit_ = makeEdit(this, "brightness_edit", unitsToPixels(149, 20, 36, 12), QStringLiteral("Brightness"));
    makeCaption(this, "brightness_label", QStringLiteral("&Brightness:"), unitsToPixels(105, 22, 35, 10),
                brightnessEdit_);
    brightnessSpin_ = place(new SpinButton(this), "brightness_spin", unitsToPixels(185, 20, 9, 14));
    brightnessSpin_->attachTo(brightnessEdit_);

    colorCombo_ = place(new QComboBox(this), "color_combo", unitsToPixels(149, 35, 60, combo_height_units));
    for (const char* choice : dozaru::app::color_choices) colorCombo_->addItem(QString::fromUtf8(choice));
    colorCombo_->setMaxVisibleItems(static_cast<int>(std::size(dozaru::app::color_choices)));
    colorCombo_->setAccessibleName(QStringLiteral("Color"));
    makeCaption(this, "color_label", QStringLiteral("Co&lor:"), unitsToPixels(105, 37, 35, 10), colorCombo_);

    colorTableEdit_ = makeEdit(this, "color_table_edit", unitsToPixels(149, 50, 36, 12), QStringLiteral("Color Table"));
    makeCaption(this, "color_table_label", QStringLiteral("Color &Table:"), unitsToPixels(105, 52, 40, 10),
                colorTableEdit_);
    colorTableSpin_ = place(new SpinButton(this), "color_table_spin", unitsToPixels(185, 50, 9, 14));
    colorTableSpin_->attachTo(colorTableEdit_);
    openButton_ = place(new QPushButton(QStringLiteral("&Open..."), this), "open_button", unitsToPixels(220, 52, 50, 14));
    openButton_->setToolTip(QStringLiteral("Convert files or a folder (Ctrl+O)"));

    colorOffsetEdit_ =
        makeEdit(this, "color_offset_edit", unitsToPixels(149, 65, 36, 12), QStringLiteral("Color Offset"));
    makeCaption(this, "color_offset_label", QStringLiteral("Color O&ffset:"), unitsToPixels(105, 68, 40, 10),
                colorOffsetEdit_);
    colorOffsetSpin_ = place(new SpinButton(this), "color_offset_spin", unitsToPixels(185, 65, 9, 14));
    colorOffsetSpin_->attachTo(colorOffsetEdit_);
    reloadButton_ = place(new QPushButton(QStringLiteral("&Reload"), this), "reload_button",
                          unitsToPixels(220, 70, 50, 14));

    splitCheck_ = makeCheck(this, "split_check", QStringLiteral("&Split Double Image"), unitsToPixels(105, 85, 75, 10));
    levelCheck_ = makeCheck(this, "level_check", QStringLiteral("L&evel plane"), unitsToPixels(185, 85, 60, 10));
    levelCheck_->setToolTip(QStringLiteral("Subtract the plane that fits the image best"));
    compressCheck_ = makeCheck(this, "compress_check", QStringLiteral("&Compress TIFF"), unitsToPixels(105, 97, 63, 10));
    alignCheck_ = makeCheck(this, "align_check", QStringLiteral("&Align rows"), unitsToPixels(185, 97, 60, 10));
    alignCheck_->setToolTip(QStringLiteral("Subtract each row's median"));
    autorangeCheck_ =
        makeCheck(this, "autorange_check", QStringLiteral("A&uto range"), unitsToPixels(185, 109, 52, 10));
    autorangeCheck_->setToolTip(QStringLiteral("Stretch the heights between two percentiles; ignores the Z-Range"));
    autorangeEdit_ = makeEdit(this, "autorange_edit", unitsToPixels(239, 108, 20, 12),
                              QStringLiteral("Auto range percentile"));
    autorangeEdit_->setToolTip(QStringLiteral("Percent of the heights clipped at each end (at least 0, below 50)"));
    makeLabel(this, "percent_label", QStringLiteral("%"), unitsToPixels(260, 110, 8, 10))->setBuddy(autorangeEdit_);
    // What the files carry stays in the left column; the right one changes the heights.
    scaleCheck_ =
        makeCheck(this, "scale_check", QStringLiteral("Ph&ysical scale"), unitsToPixels(105, 109, 75, 10));
    scaleCheck_->setToolTip(
        QStringLiteral("Write the pixel size into each TIFF, so that ImageJ and other tools can measure on it"));
    heightsCheck_ =
        makeCheck(this, "heights_check", QStringLiteral("&Heights file"), unitsToPixels(105, 121, 75, 10));
    heightsCheck_->setToolTip(QStringLiteral("Write NAME.heights.TIF beside each picture: the heights as 32-bit "
                                             "floats in nm (V or degrees), after Level plane and Align rows"));

    infoGroup_ = place(new QGroupBox(QStringLiteral("Image Info"), this), "info_group", unitsToPixels(5, 136, 265, 55));
    fileNameLabel_ = makeLabel(this, "file_name_label", QString(), unitsToPixels(10, 147, 100, 10));
    samplesLabel_ = makeLabel(this, "samples_label", QString(), unitsToPixels(120, 147, 105, 10));
    scanSizeLabel_ = makeLabel(this, "scan_size_label", QString(), unitsToPixels(10, 157, 100, 10));
    doubleImageLabel_ = makeLabel(this, "double_image_label", QString(), unitsToPixels(120, 157, 105, 10));
    setpointLabel_ = makeLabel(this, "setpoint_label", QString(), unitsToPixels(10, 166, 100, 10));
    zScaleLabel_ = makeLabel(this, "z_scale_label", QString(), unitsToPixels(120, 166, 105, 10));
    scanRateLabel_ = makeLabel(this, "scan_rate_label", QString(), unitsToPixels(10, 176, 100, 10));
    noteLabel_ = makeLabel(this, "note_label", QString(), unitsToPixels(120, 176, 105, 10));
    aboutButton_ = place(new QPushButton(this), "about_button", unitsToPixels(230, 147, 35, 40));
    aboutButton_->setToolTip(QStringLiteral("About Dozaru"));
    aboutButton_->setAccessibleName(QStringLiteral("About Dozaru"));

    // The run's strip along the bottom, clear of the preview.
    statusLabel_ = makeLabel(this, "status_label", QString(), unitsToPixels(5, 196, 210, 10));
    progressBar_ = place(new QProgressBar(this), "progress_bar", unitsToPixels(5, 195, 100, 12));
    progressBar_->setFormat(QStringLiteral("%v of %m"));
    progressBar_->setAccessibleName(QStringLiteral("Files converted"));
    progressBar_->hide();
    stopButton_ = place(new QPushButton(QStringLiteral("Sto&p"), this), "stop_button", unitsToPixels(220, 194, 50, 14));
    stopButton_->hide();

    connect(colorCombo_, &QComboBox::activated, this, &ZArezivUda::onChoiceChanged);
    connect(ignoreZRangeCheck_, &QCheckBox::clicked, this, &ZArezivUda::onChoiceChanged);
    connect(autorangeCheck_, &QCheckBox::clicked, this, &ZArezivUda::onChoiceChanged);
    connect(openButton_, &QPushButton::clicked, this, &ZArezivUda::openFiles);
    connect(reloadButton_, &QPushButton::clicked, this, &ZArezivUda::reload);
    connect(aboutButton_, &QPushButton::clicked, this, &ZArezivUda::showAboutBox);
    connect(stopButton_, &QPushButton::clicked, this, &ZArezivUda::stopRun);

    // Field by field in a fixed order; the first failure stops the reading
    // and leaves the later members as they were.
    using namespace dozaru::app;
    fieldReaders_ = {
        {brightnessEdit_, [this] { return readInteger(brightnessEdit_, settings_.brightness, brightness_range); },
         [this] { brightnessEdit_->setText(QString::number(settings_.brightness)); }},
        {colorTableEdit_,
         [this] { return readInteger(colorTableEdit_, settings_.color_table_number, color_table_range); },
         [this] { colorTableEdit_->setText(QString::number(settings_.color_table_number)); }},
        {zRangeEdit_, [this] { return readZRange(); },
         [this] { zRangeEdit_->setText(QString::fromStdString(format_z_range(settings_.z_range))); }},
        {colorOffsetEdit_,
         [this] { return readInteger(colorOffsetEdit_, settings_.color_offset, color_offset_range); },
         [this] { colorOffsetEdit_->setText(QString::number(settings_.color_offset)); }},
        {autorangeEdit_, [this] { return readAutorangePercent(); },
         [this] { autorangeEdit_->setText(QString::fromStdString(format_z_range(settings_.autorange_percent))); }},
    };
}

void ZArezivUda::setTabOrderByScreen() {
    // Top to bottom, and left to right within a row.
    const QList<QWidget*> order{zRangeEdit_,     ignoreZRangeCheck_, brightnessEdit_, colorCombo_,
                                colorTableEdit_, openButton_,        colorOffsetEdit_, reloadButton_,
                                splitCheck_,     levelCheck_,        compressCheck_,  alignCheck_,
                                scaleCheck_,     autorangeCheck_,    autorangeEdit_,  heightsCheck_,
                                aboutButton_,    stopButton_};
    for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

void ZArezivUda::setAutomationObject(VIdiridIviVureVedez* object) { auto_proxy_ = object; }

bool ZArezivUda::close_allowed() {
    if (!auto_proxy_) return true;
    // A client still holds the program: it lives on without a window.
    hide();
    return false;
}

void ZArezivUda::reject() {
    if (!close_allowed()) return;
    QDialog::reject();
}

void ZArezivUda::done(int result) {
    // The window ends: a run still going stops after its file in progress.
    run_.reset();
    // What the fields show is kept for the next session, without a word
    // about a field that fails its check: that one keeps its last value.
    quietRead_ = true;
    readFields();
    quietRead_ = false;
    saveSettings();
    QDialog::done(result);
}

void ZArezivUda::closeEvent(QCloseEvent* event) {
    if (!close_allowed()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void ZArezivUda::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool plain = event->modifiers() == Qt::NoModifier ||
                       (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    if (enter && plain) {
        // A push button with the focus takes the key itself; in a field,
        // Enter applies that field. Neither ends the window.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        else
            applyField(focusWidget());
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Escape closes boxes, not the program's one window.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool ZArezivUda::readField(QLineEdit* field) {
    for (const FieldReader& reader : std::as_const(fieldReaders_))
        if (reader.field == field) return reader.read();
    return true;
}

void ZArezivUda::applyField(QWidget* field) {
    for (const FieldReader& reader : std::as_const(fieldReaders_)) {
        if (reader.field != field) continue;
        if (reader.read()) {
            // Shown as the run will take it; the other fields keep what is typed in them.
            reader.write();
            updateEnabling();
        }
        return;
    }
}

bool ZArezivUda::fail(QLineEdit* field, const QString& message) {
    if (quietRead_) return false;
    failedField_ = field;
    show_warning_box(this, message);
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    return false;
}

bool ZArezivUda::readInteger(QLineEdit* field, int& member, IntegerRange range) {
    const auto value =
        dozaru::app::parse_integer_field(field->text().left(int(dozaru::app::field_read_limit)).toStdString());
    if (!value) return fail(field, QStringLiteral("Please enter an integer."));
    // A number that parses is kept even when it is out of range.
    member = *value;
    if (member < range.minimum || member > range.maximum)
        return fail(field, QStringLiteral("Please enter an integer between %1 and %2.")
                               .arg(range.minimum)
                               .arg(range.maximum));
    return true;
}

bool ZArezivUda::readZRange() {
    const auto value =
        dozaru::app::parse_z_range_field(zRangeEdit_->text().left(int(dozaru::app::field_read_limit)).toStdString());
    if (!value) return fail(zRangeEdit_, QStringLiteral("Please enter a number."));
    settings_.z_range = *value;
    return true;
}

bool ZArezivUda::readAutorangePercent() {
    const auto value = dozaru::app::parse_z_range_field(
        autorangeEdit_->text().left(int(dozaru::app::field_read_limit)).toStdString());
    if (!value) return fail(autorangeEdit_, QStringLiteral("Please enter a number."));
    // Unlike the integers, a value out of range is not kept: the run would
    // refuse it.
    if (!dozaru::app::autorange_percent_allowed(*value))
        return fail(autorangeEdit_, QStringLiteral("Please enter a number from 0 to below 50."));
    settings_.autorange_percent = *value;
    return true;
}

bool ZArezivUda::readFields() {
    bool passed = true;
    // The first failure ends the reading and leaves the later members as
    // they were; a quiet read goes on, so that every field that passes counts.
    const auto check = [&](QLineEdit* field) {
        if (readField(field)) return true;
        passed = false;
        return quietRead_;
    };
    if (!check(brightnessEdit_)) return false;
    settings_.color_choice = colorCombo_->currentText().toStdString();
    if (!check(colorTableEdit_)) return false;
    settings_.split = splitCheck_->isChecked();
    settings_.ignore_z_range = ignoreZRangeCheck_->isChecked();
    if (!check(zRangeEdit_)) return false;
    if (!check(colorOffsetEdit_)) return false;
    settings_.compress = compressCheck_->isChecked();
    settings_.level = levelCheck_->isChecked();
    settings_.align = alignCheck_->isChecked();
    settings_.autorange = autorangeCheck_->isChecked();
    settings_.scale = scaleCheck_->isChecked();
    settings_.heights = heightsCheck_->isChecked();
    check(autorangeEdit_);
    return passed;
}

void ZArezivUda::writeFields() {
    for (const FieldReader& reader : std::as_const(fieldReaders_)) reader.write();
    const QString choice = QString::fromStdString(settings_.color_choice);
    for (int i = 0; i < colorCombo_->count(); ++i) {
        if (colorCombo_->itemText(i).startsWith(choice, Qt::CaseInsensitive)) {
            colorCombo_->setCurrentIndex(i);
            break;
        }
    }
    splitCheck_->setChecked(settings_.split);
    ignoreZRangeCheck_->setChecked(settings_.ignore_z_range);
    compressCheck_->setChecked(settings_.compress);
    levelCheck_->setChecked(settings_.level);
    alignCheck_->setChecked(settings_.align);
    autorangeCheck_->setChecked(settings_.autorange);
    scaleCheck_->setChecked(settings_.scale);
    heightsCheck_->setChecked(settings_.heights);
    writeInfoTexts();
}

void ZArezivUda::writeInfoTexts() {
    struct Shown {
        QLabel* label;
        const std::string& text;
        const char* caption;  // what a screen reader names the label before the first run
        Qt::TextElideMode elide;
    };
    const Shown shown[] = {
        {fileNameLabel_, infoTexts_.file_name, "File name", Qt::ElideMiddle},
        {samplesLabel_, infoTexts_.samples, "Number of samples", Qt::ElideRight},
        {scanSizeLabel_, infoTexts_.scan_size, "Scan size", Qt::ElideRight},
        {doubleImageLabel_, infoTexts_.double_image, "Double image", Qt::ElideRight},
        {setpointLabel_, infoTexts_.setpoint, "Setpoint", Qt::ElideRight},
        {zScaleLabel_, infoTexts_.z_scale, "Z scale", Qt::ElideRight},
        {scanRateLabel_, infoTexts_.scan_rate, "Scan rate", Qt::ElideRight},
        {noteLabel_, infoTexts_.note, "Note", Qt::ElideRight},
    };
    for (const Shown& item : shown) {
        const QString text = text_from_8bit(item.text);
        // Long names and notes are cut to fit; the whole text is in the tooltip.
        const QString fitted = item.label->fontMetrics().elidedText(text, item.elide, item.label->width());
        item.label->setText(fitted);
        item.label->setToolTip(fitted != text ? text : QString());
        item.label->setAccessibleName(text.isEmpty() ? QString::fromLatin1(item.caption) : text);
    }
}

void ZArezivUda::updateEnabling() {
    const bool running = isConverting();
    zRangeEdit_->setEnabled(!settings_.ignore_z_range && !settings_.autorange);
    colorTableEdit_->setEnabled(settings_.color_choice == "Color Table");
    autorangeEdit_->setEnabled(settings_.autorange);
    reloadButton_->setEnabled(hasRunPreview_ && !running);
    openButton_->setEnabled(!running);
    stopButton_->setEnabled(running && !run_->stopRequested());
}

void ZArezivUda::onChoiceChanged() {
    // The choice counts whether or not the other fields pass their checks.
    readFields();
    updateEnabling();
}

void ZArezivUda::ConvertFiles(const QStringList& names, bool busyCursor) {
    // The engine's state is one per window: one run at a time.
    if (isConverting()) return;
    // A failed check has shown its message; the run goes ahead with the
    // members as they now stand, and the fields show them.
    failedField_ = nullptr;
    readFields();
    writeFields();
    // Rewriting the fields drops the selection that a failed check made;
    // the user still finds the field to correct selected.
    if (failedField_ && focusWidget() == failedField_) failedField_->selectAll();

    dozaru::OptionList options = buildWords(names);
    lastFileList_ = names;
    startRun(std::move(options), busyCursor);
}

dozaru::OptionList ZArezivUda::buildWords(const QStringList& names) const {
    std::vector<std::string> words;
    words.reserve(static_cast<std::size_t>(names.size()));
    for (const QString& name : names) words.push_back(QFile::encodeName(name).toStdString());
    return dozaru::app::option_words(settings_, words);
}

void ZArezivUda::startRun(dozaru::OptionList options, bool busyCursor) {
    run_ = std::make_unique<ConversionRun>(runner_, std::move(options), engineState_);
    connect(run_.get(), &ConversionRun::progressed, this, &ZArezivUda::onRunProgress);
    connect(run_.get(), &ConversionRun::finished, this, &ZArezivUda::adoptResult);
    if (busyCursor) setCursor(Qt::BusyCursor);
    statusLabel_->clear();
    progressDelay_.start();
    updateEnabling();
    run_->start();
}

void ZArezivUda::showProgress() {
    if (!run_) return;
    statusLabel_->setGeometry(unitsToPixels(110, 196, 105, 10));
    progressBar_->show();
    stopButton_->show();
    onRunProgress();
}

void ZArezivUda::onRunProgress() {
    if (!run_) return;
    const ConversionRun::Progress progress = run_->progress();
    if (!progressBar_->isVisible()) return;
    progressBar_->setRange(0, std::max(progress.known, 1));
    progressBar_->setValue(progress.done);
    if (!run_->stopRequested())
        statusLabel_->setText(
            statusLabel_->fontMetrics().elidedText(progress.current, Qt::ElideMiddle, statusLabel_->width()));
}

void ZArezivUda::stopRun() {
    if (!run_) return;
    run_->requestStop();
    statusLabel_->setText(QStringLiteral("Stopping..."));
    updateEnabling();
}

void ZArezivUda::adoptResult() {
    std::unique_ptr<ConversionRun> run = std::move(run_);
    progressDelay_.stop();
    const ConversionRun::Progress progress = run->progress();
    const bool stopped = run->stopRequested();
    if (std::unique_ptr<dozaru::Thumbnail> thumbnail = run->takeThumbnail()) {
        previewBuffer_ = std::move(thumbnail);
        infoTexts_ = dozaru::app::info_texts(run->info());
        writeInfoTexts();
        hasRunPreview_ = true;
    }
    const QList<dozaru::FileWarning> warnings = run->warnings();
    run.reset();

    previewPicture_ = QPixmap();
    // The fields and labels repaint themselves when their texts change; the
    // window itself only has the preview square to draw anew.
    update(QRect(preview_origin, QSize(preview_side, preview_side)));
    progressBar_->hide();
    stopButton_->hide();
    statusLabel_->setGeometry(unitsToPixels(5, 196, 210, 10));
    statusLabel_->setText(statusText(progress, stopped));
    unsetCursor();
    updateEnabling();

    showRunWarnings(warnings);
    emit runFinished();
}

void ZArezivUda::showRunWarnings(const QList<dozaru::FileWarning>& warnings) {
    if (warnings.isEmpty()) return;
    QString details;
    const QString text = dozaru::app::warnings_summary(warnings, &details);
    if (details.isEmpty()) {
        show_warning_box(this, text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok, this);
    box.setDetailedText(details);
    box.exec();
}

void ZArezivUda::reload() {
    const QStringList names = lastFileList_;
    ConvertFiles(names);
}

void ZArezivUda::openFiles() {
    if (isConverting()) return;
    QSettings store(DOZARU_SETTINGS);
    const QString folderKey = settingsGroup + QStringLiteral("/openFolder");
    // Qt's own dialog: it lets one choose several files, or a folder with
    // Open, while a double click still enters the folder.
    class FilesOrFolderDialog : public QFileDialog {
    public:
        using QFileDialog::QFileDialog;
        void accept() override {
            const QStringList chosen = selectedFiles();
            if (chosen.size() == 1 && QFileInfo(chosen.first()).isDir()) {
                QDialog::accept();
                return;
            }
            QFileDialog::accept();
        }
    };
    FilesOrFolderDialog dialog(this, QStringLiteral("Open Scan Files or a Folder"),
                               store.value(folderKey, QDir::homePath()).toString());
    dialog.setObjectName(QStringLiteral("open_dialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters({QStringLiteral("All files (*)")});
    if (dialog.exec() != QDialog::Accepted) return;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return;
    store.setValue(folderKey, dialog.directory().absolutePath());
    QStringList names;
    // Quoted like the names of a drop.
    for (const QString& path : chosen) names << QLatin1Char('"') + QDir::toNativeSeparators(path) + QLatin1Char('"');
    ConvertFiles(names, true);
}

void ZArezivUda::loadSettings() {
    using namespace dozaru::app;
    QSettings store(DOZARU_SETTINGS);
    store.beginGroup(settingsGroup);
    const WindowSettings start;
    // Each value is taken only when the field's own check would take it.
    const auto integer = [&store](const char* key, int fallback, IntegerRange range) {
        bool ok = false;
        const int value = store.value(QLatin1String(key)).toInt(&ok);
        return ok && value >= range.minimum && value <= range.maximum ? value : fallback;
    };
    const auto flag = [&store](const char* key, bool fallback) {
        const QVariant value = store.value(QLatin1String(key));
        return value.isValid() ? value.toBool() : fallback;
    };
    settings_.brightness = integer("brightness", start.brightness, brightness_range);
    settings_.color_choice = start.color_choice;
    const QString choice = store.value(QStringLiteral("color")).toString();
    for (const char* known : color_choices)
        if (choice == QLatin1String(known)) settings_.color_choice = known;
    settings_.color_table_number = integer("colorTable", start.color_table_number, color_table_range);
    settings_.split = flag("split", start.split);
    settings_.ignore_z_range = flag("ignoreZRange", start.ignore_z_range);
    const auto zRange = parse_z_range_field(store.value(QStringLiteral("zRange")).toString().toStdString());
    settings_.z_range = zRange ? *zRange : start.z_range;
    settings_.color_offset = integer("colorOffset", start.color_offset, color_offset_range);
    settings_.compress = flag("compress", start.compress);
    settings_.level = flag("level", start.level);
    settings_.align = flag("align", start.align);
    settings_.autorange = flag("autorange", start.autorange);
    settings_.scale = flag("scale", start.scale);
    settings_.heights = flag("heights", start.heights);
    const auto percent = parse_z_range_field(store.value(QStringLiteral("autorangePercent")).toString().toStdString());
    settings_.autorange_percent =
        percent && autorange_percent_allowed(*percent) ? *percent : start.autorange_percent;
}

void ZArezivUda::saveSettings() const {
    using namespace dozaru::app;
    QSettings store(DOZARU_SETTINGS);
    store.beginGroup(settingsGroup);
    store.setValue(QStringLiteral("brightness"), settings_.brightness);
    store.setValue(QStringLiteral("color"), QString::fromStdString(settings_.color_choice));
    store.setValue(QStringLiteral("colorTable"), settings_.color_table_number);
    store.setValue(QStringLiteral("split"), settings_.split);
    store.setValue(QStringLiteral("ignoreZRange"), settings_.ignore_z_range);
    // As the field shows them, so that reading back gives the same numbers.
    store.setValue(QStringLiteral("zRange"), QString::fromStdString(format_z_range(settings_.z_range)));
    store.setValue(QStringLiteral("colorOffset"), settings_.color_offset);
    store.setValue(QStringLiteral("compress"), settings_.compress);
    store.setValue(QStringLiteral("level"), settings_.level);
    store.setValue(QStringLiteral("align"), settings_.align);
    store.setValue(QStringLiteral("autorange"), settings_.autorange);
    store.setValue(QStringLiteral("autorangePercent"),
                   QString::fromStdString(format_z_range(settings_.autorange_percent)));
    store.setValue(QStringLiteral("scale"), settings_.scale);
    store.setValue(QStringLiteral("heights"), settings_.heights);
}

void ZArezivUda::resetSettings() {
    settings_ = dozaru::app::WindowSettings{};
    QSettings store(DOZARU_SETTINGS);
    store.remove(settingsGroup);
    writeFields();
    updateEnabling();
}

void ZArezivUda::paintEvent(QPaintEvent* event) {
    if (previewPicture_.isNull()) {
        // Built once after each run; every other paint only copies it.
        QImage image(preview_side, preview_side, QImage::Format_RGB32);
        const std::uint8_t* pixel = previewBuffer_->bytes.data();
        for (int y = 0; y < preview_side; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < preview_side; ++x, pixel += dozaru::Thumbnail::bytes_per_pixel)
                line[x] = qRgb(pixel[0], pixel[1], pixel[2]);
        }
        previewPicture_ = QPixmap::fromImage(image);
        ++previewBuilds_;
    }
    QPainter painter(this);
    painter.drawPixmap(preview_origin, previewPicture_);
    painter.end();
    QDialog::paintEvent(event);
}

void ZArezivUda::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    // Qt would hide a separator that leads the menu.
    menu.setSeparatorsCollapsible(false);
    menu.addSeparator();
    menu.addAction(QStringLiteral("&About Dozaru..."), this, &ZArezivUda::runModalAboutBox);
    menu.addSeparator();
    menu.addAction(QStringLiteral("Reset &Settings"), this, &ZArezivUda::resetSettings);
    QAction* quit = menu.addAction(QStringLiteral("&Quit"), this, &QWidget::close);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    menu.exec(event->globalPos());
}

void ZArezivUda::showAboutBox() {
    about_box->show();
    about_box->raise();
    about_box->activateWindow();
}

void ZArezivUda::runModalAboutBox() {
    CAboutDlg box(this);
    box.adjustSize();
    box.move(frameGeometry().center() - box.rect().center());
    box.exec();
}
