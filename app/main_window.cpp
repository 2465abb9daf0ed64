#include "main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>

#include "about_dialog.h"
#include "automation.h"
#include "drop_target.h"
#include "message_box_reporter.h"
#include "run.h"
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

namespace {

// The window was laid out in dialog units of an 8-point font whose base unit
// is 6 x 13 pixels: one unit is 6/4 pixels across and 13/8 pixels down.
int unitsToX(int units) { return (units * 6 + 2) / 4; }
int unitsToY(int units) { return (units * 13 + 4) / 8; }
QRect unitsToPixels(int x, int y, int width, int height) {
    return QRect(unitsToX(x), unitsToY(y), unitsToX(width), unitsToY(height));
}
constexpr int template_width = 277;
constexpr int template_height = 170;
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
// losing its last letters.
QLabel* makeCaption(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    QLabel* label = makeLabel(parent, name, text, geometry);
    const int needed = label->fontMetrics().horizontalAdvance(text) + 1;
    if (needed > geometry.width()) label->resize(needed, geometry.height());
    return label;
}

QLineEdit* makeEdit(QWidget* parent, const char* name, QRect geometry) {
    auto* edit = place(new QLineEdit(parent), name, geometry);
    edit->setFocusPolicy(Qt::StrongFocus);
    // Files dropped anywhere on the window are converted; an edit would take
    // the text that file managers send along and keep it as its value.
    edit->setAcceptDrops(false);
    return edit;
}

bool checkState(const QCheckBox* box) { return box->isChecked(); }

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

    dropTarget_->Register(this);
    updateEnabling();
    updateData(false);
}

ZArezivUda::~ZArezivUda() {
    // The automation object must not point at a window that is gone.
    if (auto_proxy) auto_proxy->main_dialog = nullptr;
}

void ZArezivUda::createControls() {
    // Made in the order of the original template, which is the tab order.
    // The frame must leave the whole preview square free, with room for its
    // 2-pixel etched edge, whatever a dialog unit comes to.
    const QRect previewArea(preview_origin, QSize(preview_side, preview_side));
    previewFrame_ = place(new QFrame(this), "preview_frame",
                          unitsToPixels(5, 5, 87, 81).united(previewArea.adjusted(-2, -2, 2, 2)));
    previewFrame_->setFrameStyle(QFrame::Box | QFrame::Sunken);  // etched
    // The preview is painted by the window under this transparent frame.
    previewFrame_->setAttribute(Qt::WA_TransparentForMouseEvents);

    makeCaption(this, "z_range_label", QStringLiteral("Z-Range:"), unitsToPixels(105, 7, 30, 10));
    zRangeEdit_ = makeEdit(this, "z_range_edit", unitsToPixels(149, 5, 36, 12));
    zRangeSpin_ = place(new SpinButton(this), "z_range_spin", unitsToPixels(175, 5, 9, 14));
    zRangeSpin_->attachTo(zRangeEdit_);
    makeCaption(this, "nm_label", QStringLiteral("nm"), unitsToPixels(188, 7, 10, 10));

    makeCaption(this, "brightness_label", QStringLiteral("Brightness:"), unitsToPixels(105, 22, 35, 10));
    brightnessEdit_ = makeEdit(this, "brightness_edit", unitsToPixels(149, 20, 36, 12));
    brightnessSpin_ = place(new SpinButton(this), "brightness_spin", unitsToPixels(185, 20, 9, 14));
    brightnessSpin_->attachTo(brightnessEdit_);

    makeCaption(this, "color_label", QStringLiteral("Color:"), unitsToPixels(105, 37, 35, 10));
    colorCombo_ = place(new QComboBox(this), "color_combo", unitsToPixels(149, 35, 60, combo_height_units));
    for (const char* choice : dozaru::app::color_choices) colorCombo_->addItem(QString::fromUtf8(choice));
    colorCombo_->setMaxVisibleItems(8);

    makeCaption(this, "color_table_label", QStringLiteral("Color Table:"), unitsToPixels(105, 52, 40, 10));
    colorTableEdit_ = makeEdit(this, "color_table_edit", unitsToPixels(149, 50, 36, 12));
    colorTableSpin_ = place(new SpinButton(this), "color_table_spin", unitsToPixels(185, 50, 9, 14));
    colorTableSpin_->attachTo(colorTableEdit_);

    splitCheck_ = place(new QCheckBox(QStringLiteral("&Split Double Image"), this), "split_check",
                        unitsToPixels(105, 85, 75, 10));
    infoGroup_ = place(new QGroupBox(QStringLiteral("Image Info"), this), "info_group", unitsToPixels(5, 110, 265, 55));
    ignoreZRangeCheck_ = place(new QCheckBox(QStringLiteral("Ignore Z-Range"), this), "ignore_z_range_check",
                               unitsToPixels(205, 7, 65, 10));

    zScaleLabel_ = makeLabel(this, "z_scale_label", QStringLiteral("Z-Scale: "), unitsToPixels(120, 140, 105, 10));
    scanSizeLabel_ = makeLabel(this, "scan_size_label", QStringLiteral("Scan size:"), unitsToPixels(10, 131, 100, 10));
    setpointLabel_ = makeLabel(this, "setpoint_label", QStringLiteral("Setpoint:"), unitsToPixels(10, 140, 100, 10));
    scanRateLabel_ = makeLabel(this, "scan_rate_label", QStringLiteral("Scan Rate:"), unitsToPixels(10, 150, 100, 10));
    samplesLabel_ =
        makeLabel(this, "samples_label", QStringLiteral("Number of samples:"), unitsToPixels(120, 121, 105, 10));
    doubleImageLabel_ =
        makeLabel(this, "double_image_label", QStringLiteral("Double image: "), unitsToPixels(120, 131, 105, 10));
    fileNameLabel_ = makeLabel(this, "file_name_label", QStringLiteral("File name:"), unitsToPixels(10, 121, 100, 10));
    noteLabel_ = makeLabel(this, "note_label", QStringLiteral("Note:"), unitsToPixels(120, 150, 105, 10));

    reloadButton_ = place(new QPushButton(QStringLiteral("&Reload"), this), "reload_button",
                          unitsToPixels(220, 70, 50, 14));
    aboutButton_ = place(new QPushButton(this), "about_button", unitsToPixels(230, 121, 35, 40));
    aboutButton_->setToolTip(QStringLiteral("About Dozaru"));

    makeCaption(this, "color_offset_label", QStringLiteral("Color Offset:"), unitsToPixels(105, 68, 40, 10));
    colorOffsetEdit_ = makeEdit(this, "color_offset_edit", unitsToPixels(149, 65, 36, 12));
    colorOffsetSpin_ = place(new SpinButton(this), "color_offset_spin", unitsToPixels(185, 65, 9, 14));
    colorOffsetSpin_->attachTo(colorOffsetEdit_);
    compressCheck_ = place(new QCheckBox(QStringLiteral("&Compress TIFF"), this), "compress_check",
                           unitsToPixels(105, 97, 63, 10));

    connect(colorCombo_, &QComboBox::activated, this, &ZArezivUda::onColorChosen);
    connect(ignoreZRangeCheck_, &QCheckBox::clicked, this, &ZArezivUda::onIgnoreZRangeClicked);
    connect(reloadButton_, &QPushButton::clicked, this, &ZArezivUda::reload);
    connect(aboutButton_, &QPushButton::clicked, this, &ZArezivUda::showAboutBox);
}

bool ZArezivUda::close_allowed() {
    if (!auto_proxy) return true;
    // A client still holds the program: it lives on without a window.
    hide();
    return false;
}

void ZArezivUda::accept() {
    if (!close_allowed()) return;
    if (!updateData(true)) return;
    QDialog::accept();
}

void ZArezivUda::reject() {
    if (!close_allowed()) return;
    QDialog::reject();
}

void ZArezivUda::closeEvent(QCloseEvent* event) {
    if (converting_ || !close_allowed()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void ZArezivUda::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool plain = event->modifiers() == Qt::NoModifier ||
                       (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    // The window has no OK button; Enter gives the OK command all the same,
    // unless a push button has the focus and takes the key itself.
    if (enter && plain) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
            button->click();
        } else {
            accept();
        }
        return;
    }
    QDialog::keyPressEvent(event);
}

bool ZArezivUda::fail(QLineEdit* field, const QString& message) {
    failedField_ = field;
    show_warning_box(this, message);
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    return false;
}

bool ZArezivUda::readInteger(QLineEdit* field, int& member, IntegerRange range) {
    const auto value = dozaru::app::parse_integer_field(field->text().left(int(dozaru::app::field_read_limit)).toStdString());
    if (!value) return fail(field, QStringLiteral("Please enter an integer."));
    // A number that parses is kept even when it is out of range.
    member = *value;
    if (member < range.minimum || member > range.maximum)
        return fail(field, QStringLiteral("Please enter an integer between %1 and %2.")
                               .arg(range.minimum)
                               .arg(range.maximum));
    return true;
}

bool ZArezivUda::updateData(bool saveAndValidate) {
    using namespace dozaru::app;
    if (!saveAndValidate) {
        brightnessEdit_->setText(QString::number(settings_.brightness));
        const QString choice = QString::fromStdString(settings_.color_choice);
        for (int i = 0; i < colorCombo_->count(); ++i) {
            if (colorCombo_->itemText(i).startsWith(choice, Qt::CaseInsensitive)) {
                colorCombo_->setCurrentIndex(i);
                break;
            }
        }
        colorTableEdit_->setText(QString::number(settings_.color_table_number));
        splitCheck_->setChecked(settings_.split);
        doubleImageLabel_->setText(doubleImageText_);
        ignoreZRangeCheck_->setChecked(settings_.ignore_z_range);
        samplesLabel_->setText(samplesText_);
        scanRateLabel_->setText(scanRateText_);
        scanSizeLabel_->setText(scanSizeText_);
        setpointLabel_->setText(setpointText_);
        zScaleLabel_->setText(zScaleText_);
        fileNameLabel_->setText(fileNameText_);
        noteLabel_->setText(noteText_);
        zRangeEdit_->setText(QString::fromStdString(format_z_range(settings_.z_range)));
        colorOffsetEdit_->setText(QString::number(settings_.color_offset));
        compressCheck_->setChecked(settings_.compress);
        return true;
    }

    // Field by field in a fixed order; the first failure stops the reading
    // and leaves the later members as they were.
    if (!readInteger(brightnessEdit_, settings_.brightness, brightness_range)) return false;
    settings_.color_choice = colorCombo_->currentText().toStdString();
    if (!readInteger(colorTableEdit_, settings_.color_table_number, color_table_range)) return false;
    settings_.split = checkState(splitCheck_);
    doubleImageText_ = doubleImageLabel_->text();
    settings_.ignore_z_range = checkState(ignoreZRangeCheck_);
    samplesText_ = samplesLabel_->text();
    scanRateText_ = scanRateLabel_->text();
    scanSizeText_ = scanSizeLabel_->text();
    setpointText_ = setpointLabel_->text();
    zScaleText_ = zScaleLabel_->text();
    fileNameText_ = fileNameLabel_->text();
    noteText_ = noteLabel_->text();
    const auto zRange = parse_z_range_field(zRangeEdit_->text().left(int(field_read_limit)).toStdString());
    if (!zRange) return fail(zRangeEdit_, QStringLiteral("Please enter a number."));
    settings_.z_range = *zRange;
    if (!readInteger(colorOffsetEdit_, settings_.color_offset, color_offset_range)) return false;
    settings_.compress = checkState(compressCheck_);
    return true;
}

void ZArezivUda::updateEnabling() {
    zRangeEdit_->setEnabled(!settings_.ignore_z_range);
    colorTableEdit_->setEnabled(settings_.color_choice == "Color Table");
    reloadButton_->setEnabled(hasRunPreview_);
}

void ZArezivUda::onColorChosen() {
    // The choice counts whether or not the other fields pass their checks.
    updateData(true);
    colorTableEdit_->setEnabled(settings_.color_choice == "Color Table");
}

void ZArezivUda::onIgnoreZRangeClicked() {
    updateData(true);
    zRangeEdit_->setEnabled(!settings_.ignore_z_range);
}

void ZArezivUda::ConvertFiles(const QStringList& names) {
    // The engine is not re-entrant; a request while a run waits on one of
    // its message boxes is dropped.
    if (converting_) return;
    converting_ = true;

    // A failed check has shown its message; the run goes ahead with the
    // members as they now stand.
    failedField_ = nullptr;
    updateData(true);

    std::vector<std::string> words;
    words.reserve(static_cast<std::size_t>(names.size()));
    for (const QString& name : names) words.push_back(QFile::encodeName(name).toStdString());
    const dozaru::OptionList options = dozaru::app::option_words(settings_, words);
    lastFileList_ = names;

    dozaru::ScanInfo info;
    MessageBoxReporter reporter(this);
    std::unique_ptr<dozaru::Thumbnail> thumbnail =
        runner_ ? runner_(options, info, reporter) : dozaru::run_conversion(options, info, reporter);

    if (thumbnail) {
        previewBuffer_ = std::move(thumbnail);
        const dozaru::app::InfoTexts texts = dozaru::app::info_texts(info);
        samplesText_ = text_from_8bit(texts.samples);
        scanRateText_ = text_from_8bit(texts.scan_rate);
        scanSizeText_ = text_from_8bit(texts.scan_size);
        setpointText_ = text_from_8bit(texts.setpoint);
        zScaleText_ = text_from_8bit(texts.z_scale);
        fileNameText_ = text_from_8bit(texts.file_name);
        noteText_ = text_from_8bit(texts.note);
        doubleImageText_ = text_from_8bit(texts.double_image);
        hasRunPreview_ = true;
        reloadButton_->setEnabled(true);
    }
    previewPicture_ = QPixmap();
    updateData(false);
    // Rewriting the fields drops the selection that a failed check made;
    // the user still finds the field to correct selected.
    if (failedField_ && focusWidget() == failedField_) failedField_->selectAll();
    // The fields and labels repaint themselves when their texts change; the
    // window itself only has the preview square to draw anew.
    update(QRect(preview_origin, QSize(preview_side, preview_side)));
    converting_ = false;
}

void ZArezivUda::reload() {
    const QStringList names = lastFileList_;
    ConvertFiles(names);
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
