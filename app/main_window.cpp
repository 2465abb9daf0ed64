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
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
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
#include "picture/color_table.h"
#include "drop_target.h"
#include "message_box_reporter.h"
#include "base/numbers.h"
#include "run/options.h"
#include "preview_view.h"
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

// A caption whose mnemonic moves the focus to its field.
QLabel* makeCaption(const char* name, const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text);
    label->setObjectName(QLatin1String(name));
    label->setBuddy(buddy);
    return label;
}

QLabel* makeInfoLabel(const char* name) {
    auto* label = new QLabel;
    label->setObjectName(QLatin1String(name));
    // Header texts from files are shown as they are, never as markup.
    label->setTextFormat(Qt::PlainText);
    // Long texts are cut to the room they get (the whole text in the
    // tooltip), so they never widen the window.
    label->setMinimumWidth(40);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

QLineEdit* makeEdit(const char* name, const QString& accessibleName, int characters) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    edit->setFocusPolicy(Qt::StrongFocus);
    edit->setAccessibleName(accessibleName);
    // Files dropped anywhere on the window are converted; an edit would take
    // the text that file managers send along and keep it as its value.
    edit->setAcceptDrops(false);
    if (characters > 0)
        edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QString(characters, QLatin1Char('8'))) + 14);
    return edit;
}

QCheckBox* makeCheck(const char* name, const QString& text) {
    auto* check = new QCheckBox(text);
    check->setObjectName(QLatin1String(name));
    return check;
}

QComboBox* makeCombo(const char* name, const QString& accessibleName) {
    auto* combo = new QComboBox;
    combo->setObjectName(QLatin1String(name));
    combo->setAccessibleName(accessibleName);
    return combo;
}

// An edit with its arrows at its right edge, as one control.
QWidget* withSpin(QLineEdit* edit, SpinButton* spin) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    spin->setFixedWidth(16);
    row->addWidget(edit);
    row->addWidget(spin);
    spin->attachTo(edit);
    return box;
}

// A strip of the colours a palette gives the heights from low to high.
QIcon swatch(const dozaru::ColorTable& table) {
    QImage image(64, 14, QImage::Format_RGB32);
    for (int x = 0; x < image.width(); ++x) {
        const dozaru::ColorEntry& colour = table.entries[static_cast<std::size_t>(x * 255 / (image.width() - 1))];
        for (int y = 0; y < image.height(); ++y) image.setPixel(x, y, qRgb(colour.red, colour.green, colour.blue));
    }
    QPainter frame(&image);
    frame.setPen(QColor(128, 128, 128));
    frame.drawRect(image.rect().adjusted(0, 0, -1, -1));
    frame.end();
    return QIcon(QPixmap::fromImage(image));
}

// Quiet about what a colour table file says while it is read for the list.
class SilentReporter : public dozaru::Reporter {
public:
    void file_warning(const dozaru::FileWarning&) override {}
    void print(const std::string&) override {}
    void notice(const dozaru::Notice&) override {}
};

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
    // a taskbar entry of its own, and one that can be resized and maximized.
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      previewBuffer_(std::make_unique<dozaru::Thumbnail>()),
      dropTarget_(new CFileDropTarget(this)) {
    init_dozaru_resources();
    setWindowTitle(QStringLiteral("Dozaru"));
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/dozaru-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/icons/dozaru-32.png"), QSize(32, 32));
    setWindowIcon(icon);
    setSizeGripEnabled(true);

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
    // The field accepts the tables a file can hold, so its arrows step within those.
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
    renderer_.setColorTableFolders(engineState_.color_table_folders);
    connect(&renderer_, &PreviewRenderer::rendered, this, &ZArezivUda::showPreview);
    typingPause_.setSingleShot(true);
    typingPause_.setInterval(typing_pause_ms);
    connect(&typingPause_, &QTimer::timeout, this, &ZArezivUda::renderPreview);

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
    previewView_->setPlaceholder(QStringLiteral("Drop scan files or folders here, or choose Open..."));

    // The size and place of the last session, else one that fits a 1280 x 800 screen.
    QSettings store(DOZARU_SETTINGS);
    if (!restoreGeometry(store.value(settingsGroup + QStringLiteral("/geometry")).toByteArray()))
        resize(QSize(1040, 700).expandedTo(minimumSizeHint()));
}

ZArezivUda::~ZArezivUda() {
    // The run writes into members of this window until it has ended.
    run_.reset();
}

void ZArezivUda::createControls() {
    using namespace dozaru::app;

    // --- the picture, what it shows, and the facts of its file
    previewView_ = new PreviewView;
    previewView_->setObjectName(QStringLiteral("preview_view"));
    previewView_->setAccessibleDescription(QStringLiteral("The chosen file with the settings shown"));
    fileCombo_ = makeCombo("file_combo", QStringLiteral("File previewed"));
    fileCombo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    fileCombo_->setMinimumContentsLength(16);
    fileCombo_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    fileCombo_->setToolTip(QStringLiteral("The files of the last run: the one chosen is previewed"));
    channelCombo_ = makeCombo("channel_combo", QStringLiteral("Channel previewed"));
    channelCombo_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    channelCombo_->setToolTip(QStringLiteral("Which images of the file the preview shows; Reload writes them all"));
    auto* chooser = new QHBoxLayout;
    chooser->addWidget(makeCaption("file_label", QStringLiteral("Previe&w:"), fileCombo_));
    chooser->addWidget(fileCombo_, 1);
    chooser->addWidget(makeCaption("channel_label", QStringLiteral("Cha&nnel:"), channelCombo_));
    chooser->addWidget(channelCombo_);

    infoGroup_ = new QGroupBox(QStringLiteral("Image Info"));
    infoGroup_->setObjectName(QStringLiteral("info_group"));
    fileNameLabel_ = makeInfoLabel("file_name_label");
    samplesLabel_ = makeInfoLabel("samples_label");
    scanSizeLabel_ = makeInfoLabel("scan_size_label");
    doubleImageLabel_ = makeInfoLabel("double_image_label");
    setpointLabel_ = makeInfoLabel("setpoint_label");
    zScaleLabel_ = makeInfoLabel("z_scale_label");
    scanRateLabel_ = makeInfoLabel("scan_rate_label");
    noteLabel_ = makeInfoLabel("note_label");
    auto* info = new QGridLayout(infoGroup_);
    // Two facts a line, under the picture they describe.
    int place = 0;
    for (QLabel* label : {fileNameLabel_, samplesLabel_, scanSizeLabel_, doubleImageLabel_, setpointLabel_,
                          zScaleLabel_, scanRateLabel_, noteLabel_}) {
        info->addWidget(label, place / 2, place % 2);
        ++place;
    }
    info->setColumnStretch(0, 1);
    info->setColumnStretch(1, 1);

    auto* left = new QVBoxLayout;
    left->addWidget(previewView_, 1);
    left->addLayout(chooser);
    left->addWidget(infoGroup_);

    // --- how heights become colours
    zRangeEdit_ = makeEdit("z_range_edit", QStringLiteral("Z-Range in nm"), 7);
    zRangeSpin_ = new SpinButton;
    zRangeSpin_->setObjectName(QStringLiteral("z_range_spin"));
    ignoreZRangeCheck_ = makeCheck("ignore_z_range_check", QStringLiteral("&Ignore Z-Range"));
    brightnessEdit_ = makeEdit("brightness_edit", QStringLiteral("Brightness"), 7);
    brightnessSpin_ = new SpinButton;
    brightnessSpin_->setObjectName(QStringLiteral("brightness_spin"));
    autorangeCheck_ = makeCheck("autorange_check", QStringLiteral("A&uto range"));
    autorangeCheck_->setToolTip(QStringLiteral("Stretch the heights between two percentiles; ignores the Z-Range"));
    autorangeEdit_ = makeEdit("autorange_edit", QStringLiteral("Auto range percentile"), 7);
    autorangeEdit_->setToolTip(QStringLiteral("Percent of the heights clipped at each end (at least 0, below 50)"));
    colorCombo_ = makeCombo("color_combo", QStringLiteral("Color"));
    colorCombo_->setIconSize(QSize(64, 14));
    colorTableEdit_ = makeEdit("color_table_edit", QStringLiteral("Color Table"), 7);
    colorTableEdit_->setToolTip(QStringLiteral("The number of the table in color.par, from 1"));
    colorTableSpin_ = new SpinButton;
    colorTableSpin_->setObjectName(QStringLiteral("color_table_spin"));
    colorOffsetEdit_ = makeEdit("color_offset_edit", QStringLiteral("Color Offset"), 7);
    colorOffsetSpin_ = new SpinButton;
    colorOffsetSpin_->setObjectName(QStringLiteral("color_offset_spin"));

    auto* tone = new QGroupBox(QStringLiteral("Heights and Colors"));
    tone->setObjectName(QStringLiteral("tone_group"));
    auto* toneGrid = new QGridLayout(tone);
    int row = 0;
    toneGrid->addWidget(makeCaption("z_range_label", QStringLiteral("&Z-Range:"), zRangeEdit_), row, 0);
    auto* zRow = new QHBoxLayout;
    zRow->addWidget(withSpin(zRangeEdit_, zRangeSpin_));
    auto* nm = makeCaption("nm_label", QStringLiteral("nm"), zRangeEdit_);
    zRow->addWidget(nm);
    zRow->addWidget(ignoreZRangeCheck_);
    zRow->addStretch(1);
    toneGrid->addLayout(zRow, row++, 1);
    toneGrid->addWidget(autorangeCheck_, row, 0);
    auto* autoRow = new QHBoxLayout;
    autoRow->addWidget(autorangeEdit_);
    autoRow->addWidget(makeCaption("percent_label", QStringLiteral("% clipped at each end"), autorangeEdit_));
    autoRow->addStretch(1);
    toneGrid->addLayout(autoRow, row++, 1);
    // A captioned field at its own width, the rest of its line empty.
    const auto addField = [&](const char* name, const QString& caption, QLineEdit* edit, QWidget* field) {
        toneGrid->addWidget(makeCaption(name, caption, edit), row, 0);
        auto* line = new QHBoxLayout;
        line->addWidget(field);
        line->addStretch(1);
        toneGrid->addLayout(line, row++, 1);
    };
    addField("brightness_label", QStringLiteral("&Brightness:"), brightnessEdit_, withSpin(brightnessEdit_, brightnessSpin_));
    toneGrid->addWidget(makeCaption("color_label", QStringLiteral("Co&lor:"), colorCombo_), row, 0);
    toneGrid->addWidget(colorCombo_, row++, 1);
    addField("color_table_label", QStringLiteral("Color &Table:"), colorTableEdit_,
             withSpin(colorTableEdit_, colorTableSpin_));
    addField("color_offset_label", QStringLiteral("Color O&ffset:"), colorOffsetEdit_,
             withSpin(colorOffsetEdit_, colorOffsetSpin_));
    toneGrid->setColumnStretch(1, 1);

    // --- flattening
    levelCombo_ = makeCombo("level_combo", QStringLiteral("Level"));
    levelCombo_->setToolTip(QStringLiteral("Subtract the plane or polynomial surface that fits the image best"));
    for (const char* method : level_choices)
        levelCombo_->addItem(*method ? QString::fromLatin1(method) : QStringLiteral("none"), QString::fromLatin1(method));
    alignCombo_ = makeCombo("align_combo", QStringLiteral("Align rows"));
    alignCombo_->setToolTip(QStringLiteral("Make the rows agree: each row's median, the median of the differences "
                                           "to the row before (mdiff), or a line or polynomial fitted to each row"));
    for (const char* method : align_choices)
        alignCombo_->addItem(*method ? QString::fromLatin1(method) : QStringLiteral("none"), QString::fromLatin1(method));
    maskCheck_ = makeCheck("mask_check", QStringLiteral("&Mask features beyond"));
    maskCheck_->setToolTip(QStringLiteral("Fit again without the pixels farther than this many standard deviations "
                                          "from the first fit, so that features cast no shadows"));
    maskEdit_ = makeEdit("mask_edit", QStringLiteral("Mask standard deviations"), 7);
    auto* flattening = new QGroupBox(QStringLiteral("Flattening"));
    flattening->setObjectName(QStringLiteral("flattening_group"));
    auto* flatGrid = new QGridLayout(flattening);
    flatGrid->addWidget(makeCaption("level_label", QStringLiteral("L&evel:"), levelCombo_), 0, 0);
    flatGrid->addWidget(levelCombo_, 0, 1);
    flatGrid->addWidget(makeCaption("align_label", QStringLiteral("&Align rows:"), alignCombo_), 1, 0);
    flatGrid->addWidget(alignCombo_, 1, 1);
    auto* maskRow = new QHBoxLayout;
    maskRow->addWidget(maskCheck_);
    maskRow->addWidget(maskEdit_);
    maskRow->addWidget(makeCaption("sigma_label", QStringLiteral("σ"), maskEdit_));
    maskRow->addStretch(1);
    flatGrid->addLayout(maskRow, 2, 0, 1, 3);
    flatGrid->setColumnStretch(2, 1);
    // The fields of both groups start at one line, whatever their captions.
    int captionWidth = 0;
    for (QGridLayout* grid : {toneGrid, flatGrid})
        for (int line = 0; line < grid->rowCount(); ++line)
            if (QLayoutItem* item = grid->itemAtPosition(line, 0); item && item->widget())
                captionWidth = std::max(captionWidth, item->widget()->sizeHint().width());
    for (QGridLayout* grid : {toneGrid, flatGrid}) grid->setColumnMinimumWidth(0, captionWidth);

    // --- what is written, and where
    splitCheck_ = makeCheck("split_check", QStringLiteral("&Split Double Image"));
    compressCheck_ = makeCheck("compress_check", QStringLiteral("&Compress TIFF"));
    scaleCheck_ = makeCheck("scale_check", QStringLiteral("Ph&ysical scale"));
    scaleCheck_->setToolTip(
        QStringLiteral("Write the pixel size into each TIFF, so that ImageJ and other tools can measure on it"));
    heightsCheck_ = makeCheck("heights_check", QStringLiteral("&Heights file"));
    heightsCheck_->setToolTip(QStringLiteral("Write NAME.heights.TIF beside each picture: the heights as 32-bit "
                                             "floats in nm (V or degrees), after Level and Align"));
    figureCheck_ = makeCheck("figure_check", QStringLiteral("Fi&gure"));
    figureCheck_->setToolTip(QStringLiteral("Write a figure beside each picture: the image with its title, a colour "
                                            "bar and a scale bar; the preview shows it"));
    figureCombo_ = makeCombo("figure_combo", QStringLiteral("Figure format"));
    for (const char* format : figure_formats) figureCombo_->addItem(QString::fromLatin1(format).toUpper(), QString::fromLatin1(format));
    outDirEdit_ = makeEdit("out_dir_edit", QStringLiteral("Output folder"), 0);
    outDirEdit_->setPlaceholderText(QStringLiteral("beside each scan file"));
    outDirEdit_->setToolTip(QStringLiteral("Where the pictures go; empty: beside their scan files"));
    outDirButton_ = new QPushButton(QStringLiteral("..."));
    outDirButton_->setObjectName(QStringLiteral("out_dir_button"));
    outDirButton_->setAccessibleName(QStringLiteral("Choose the output folder"));
    outDirButton_->setToolTip(QStringLiteral("Choose the output folder"));
    outDirButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* output = new QGroupBox(QStringLiteral("Output"));
    output->setObjectName(QStringLiteral("output_group"));
    auto* outGrid = new QGridLayout(output);
    outGrid->addWidget(splitCheck_, 0, 0);
    outGrid->addWidget(compressCheck_, 0, 1);
    outGrid->addWidget(scaleCheck_, 1, 0);
    outGrid->addWidget(heightsCheck_, 1, 1);
    auto* figureRow = new QHBoxLayout;
    figureRow->addWidget(figureCheck_);
    figureRow->addWidget(figureCombo_);
    figureRow->addStretch(1);
    outGrid->addLayout(figureRow, 2, 0, 1, 2);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(makeCaption("out_dir_label", QStringLiteral("Output fol&der:"), outDirEdit_));
    folderRow->addWidget(outDirEdit_, 1);
    folderRow->addWidget(outDirButton_);
    outGrid->addLayout(folderRow, 3, 0, 1, 2);

    openButton_ = new QPushButton(QStringLiteral("&Open..."));
    openButton_->setObjectName(QStringLiteral("open_button"));
    openButton_->setToolTip(QStringLiteral("Convert files or a folder (Ctrl+O)"));
    reloadButton_ = new QPushButton(QStringLiteral("&Reload"));
    reloadButton_->setObjectName(QStringLiteral("reload_button"));
    reloadButton_->setToolTip(QStringLiteral("Convert the last files again with the settings shown"));
    aboutButton_ = new QPushButton;
    aboutButton_->setObjectName(QStringLiteral("about_button"));
    aboutButton_->setToolTip(QStringLiteral("About Dozaru"));
    aboutButton_->setAccessibleName(QStringLiteral("About Dozaru"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(openButton_);
    buttons->addWidget(reloadButton_);
    buttons->addStretch(1);
    buttons->addWidget(aboutButton_);

    auto* right = new QVBoxLayout;
    right->addWidget(tone);
    right->addWidget(flattening);
    right->addWidget(output);
    right->addStretch(1);
    right->addLayout(buttons);

    // --- the run's strip along the bottom
    statusLabel_ = makeInfoLabel("status_label");
    progressBar_ = new QProgressBar;
    progressBar_->setObjectName(QStringLiteral("progress_bar"));
    progressBar_->setFormat(QStringLiteral("%v of %m"));
    progressBar_->setAccessibleName(QStringLiteral("Files converted"));
    progressBar_->setMinimumWidth(200);
    progressBar_->hide();
    stopButton_ = new QPushButton(QStringLiteral("Sto&p"));
    stopButton_->setObjectName(QStringLiteral("stop_button"));
    stopButton_->hide();
    auto* strip = new QHBoxLayout;
    strip->addWidget(progressBar_);
    strip->addWidget(statusLabel_, 1);
    strip->addWidget(stopButton_);

    auto* columns = new QHBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right, 0);
    auto* whole = new QVBoxLayout(this);
    whole->addLayout(columns, 1);
    whole->addLayout(strip);
    fillColorChoices();

    connect(colorCombo_, &QComboBox::activated, this, [this](int index) {
        // A table of the file found stands for the Color Table choice with its number.
        const QVariant table = colorCombo_->itemData(index);
        if (table.isValid()) {
            colorTableEdit_->setText(QString::number(table.toInt()));
            colorCombo_->setCurrentIndex(colorCombo_->findText(QStringLiteral("Color Table"), Qt::MatchExactly));
        }
        onChoiceChanged();
    });
    for (QCheckBox* check : {ignoreZRangeCheck_, autorangeCheck_, maskCheck_, splitCheck_, compressCheck_, scaleCheck_,
                             heightsCheck_, figureCheck_})
        connect(check, &QCheckBox::clicked, this, &ZArezivUda::onChoiceChanged);
    for (QComboBox* combo : {levelCombo_, alignCombo_, figureCombo_})
        connect(combo, &QComboBox::activated, this, &ZArezivUda::onChoiceChanged);
    for (QLineEdit* edit : {zRangeEdit_, brightnessEdit_, colorTableEdit_, colorOffsetEdit_, autorangeEdit_, maskEdit_,
                            outDirEdit_})
        connect(edit, &QLineEdit::textEdited, this, &ZArezivUda::settingEdited);
    for (SpinButton* spin : {zRangeSpin_, brightnessSpin_, colorTableSpin_, colorOffsetSpin_})
        connect(spin, &SpinButton::valueChanged, this, &ZArezivUda::settingEdited);
    connect(fileCombo_, &QComboBox::activated, this, [this] {
        channelCombo_->setCurrentIndex(0);
        renderPreview();
    });
    connect(channelCombo_, &QComboBox::activated, this, &ZArezivUda::renderPreview);
    connect(openButton_, &QPushButton::clicked, this, &ZArezivUda::openFiles);
    connect(reloadButton_, &QPushButton::clicked, this, &ZArezivUda::reload);
    connect(aboutButton_, &QPushButton::clicked, this, &ZArezivUda::showAboutBox);
    connect(stopButton_, &QPushButton::clicked, this, &ZArezivUda::stopRun);
    connect(outDirButton_, &QPushButton::clicked, this, &ZArezivUda::chooseOutputFolder);

    // Field by field in a fixed order; the first failure stops the reading
    // and leaves the later members as they were.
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
        {maskEdit_, [this] { return readMaskDeviations(); },
         [this] { maskEdit_->setText(QString::fromStdString(format_z_range(settings_.mask_deviations))); }},
        {outDirEdit_,
         [this] {
             settings_.out_dir = QFile::encodeName(outDirEdit_->text().trimmed()).toStdString();
             return true;
         },
         [this] { outDirEdit_->setText(QFile::decodeName(QByteArray::fromStdString(settings_.out_dir))); }},
    };
    for (const FieldReader& reader : std::as_const(fieldReaders_))
        reader.field->setProperty("help", reader.field->toolTip());
}

void ZArezivUda::fillColorChoices() {
    // The ramps and maps, then the tables of the colour-table file the run
    // would read, each with the colours it gives.
    dozaru::ColorTable table;
    SilentReporter quiet;
    for (const char* choice : dozaru::app::color_choices) {
        const QString name = QString::fromUtf8(choice);
        const std::string_view value = choice;
        if (name == QLatin1String("Black & White")) {
            for (int level = 0; level < 256; ++level)
                table.entries[static_cast<std::size_t>(level)] = {std::uint8_t(level), std::uint8_t(level), std::uint8_t(level)};
        } else if (const auto map = dozaru::find_color_map(value)) {
            dozaru::make_color_map(*map, table);
        } else if (name != QLatin1String("Color Table")) {
            for (const dozaru::NamedColor& color : dozaru::named_colors())
                if (dozaru::equals_ignoring_case(value, color.name)) dozaru::make_color_ramp(color.channel_order, table);
        }
        // The Color Table entry shows the table its number chooses, once known.
        colorCombo_->addItem(name == QLatin1String("Color Table") ? QIcon() : swatch(table), name);
    }
    colorCombo_->setMaxVisibleItems(static_cast<int>(std::size(dozaru::app::color_choices)));
    // The file the run would read.
    const std::optional<std::string> found = dozaru::find_color_table(dozaru::standard_color_table_folders());
    if (!found) return;
    const std::string& path = *found;
    for (int number = dozaru::app::color_table_range.minimum; number <= dozaru::app::color_table_range.maximum; ++number) {
        if (!dozaru::load_color_table(number, 1, path, quiet, table).found) continue;
        colorCombo_->addItem(swatch(table), QStringLiteral("Color Table %1").arg(number), number);
    }
    colorCombo_->setMaxVisibleItems(std::min(colorCombo_->count(), 24));
}

void ZArezivUda::showTableSwatch() {
    const int entry = colorCombo_->findText(QStringLiteral("Color Table"), Qt::MatchExactly);
    for (int i = entry + 1; i < colorCombo_->count(); ++i)
        if (colorCombo_->itemData(i).toInt() == settings_.color_table_number) {
            colorCombo_->setItemIcon(entry, colorCombo_->itemIcon(i));
            return;
        }
    colorCombo_->setItemIcon(entry, QIcon());
}

void ZArezivUda::setTabOrderByScreen() {
    // The settings top to bottom, then the buttons, the picture's choosers
    // and the run's Stop.
    const QList<QWidget*> order{zRangeEdit_,     ignoreZRangeCheck_, autorangeCheck_, autorangeEdit_,
                                brightnessEdit_, colorCombo_,        colorTableEdit_, colorOffsetEdit_,
                                levelCombo_,     alignCombo_,        maskCheck_,      maskEdit_,
                                splitCheck_,     compressCheck_,     scaleCheck_,     heightsCheck_,
                                figureCheck_,    figureCombo_,       outDirEdit_,     outDirButton_,
                                openButton_,     reloadButton_,      aboutButton_,    fileCombo_,
                                channelCombo_,   stopButton_};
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
    QSettings(DOZARU_SETTINGS).setValue(settingsGroup + QStringLiteral("/geometry"), saveGeometry());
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
    fieldProblems_[field] = message;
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
    const bool inRange = *value >= range.minimum && *value <= range.maximum;
    // A number that parses is kept even when it is out of range, except a
    // table number (the run would paint with another palette and call it
    // done) and in a quiet read, which the preview and the kept settings use.
    if (inRange || (field != colorTableEdit_ && !quietRead_)) member = *value;
    if (!inRange)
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

bool ZArezivUda::readMaskDeviations() {
    const auto value =
        dozaru::app::parse_z_range_field(maskEdit_->text().left(int(dozaru::app::field_read_limit)).toStdString());
    if (!value) return fail(maskEdit_, QStringLiteral("Please enter a number."));
    if (!dozaru::app::mask_deviations_allowed(*value))
        return fail(maskEdit_, QStringLiteral("Please enter a number above 0."));
    settings_.mask_deviations = *value;
    return true;
}

bool ZArezivUda::readFields() {
    fieldProblems_.clear();
    bool passed = true;
    // The first failure ends the reading and leaves the later members as
    // they were; a quiet read goes on, so that every field that passes counts.
    const auto check = [&](QLineEdit* field) {
        if (readField(field)) return true;
        passed = false;
        return quietRead_;
    };
    if (!check(brightnessEdit_)) return false;
    // A table of the file found is the Color Table choice with its number.
    settings_.color_choice = colorCombo_->currentData().isValid() ? "Color Table" : colorCombo_->currentText().toStdString();
    if (!check(colorTableEdit_)) return false;
    settings_.split = splitCheck_->isChecked();
    settings_.ignore_z_range = ignoreZRangeCheck_->isChecked();
    if (!check(zRangeEdit_)) return false;
    if (!check(colorOffsetEdit_)) return false;
    settings_.compress = compressCheck_->isChecked();
    settings_.level = levelCombo_->currentData().toString().toStdString();
    settings_.align = alignCombo_->currentData().toString().toStdString();
    settings_.mask = maskCheck_->isChecked();
    settings_.autorange = autorangeCheck_->isChecked();
    settings_.scale = scaleCheck_->isChecked();
    settings_.heights = heightsCheck_->isChecked();
    settings_.figure = figureCheck_->isChecked() ? figureCombo_->currentData().toString().toStdString() : std::string();
    if (!check(autorangeEdit_)) return false;
    if (!check(maskEdit_)) return false;
    check(outDirEdit_);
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
    levelCombo_->setCurrentIndex(std::max(0, levelCombo_->findData(QString::fromStdString(settings_.level))));
    alignCombo_->setCurrentIndex(std::max(0, alignCombo_->findData(QString::fromStdString(settings_.align))));
    maskCheck_->setChecked(settings_.mask);
    figureCheck_->setChecked(!settings_.figure.empty());
    if (!settings_.figure.empty())
        figureCombo_->setCurrentIndex(std::max(0, figureCombo_->findData(QString::fromStdString(settings_.figure))));
    autorangeCheck_->setChecked(settings_.autorange);
    scaleCheck_->setChecked(settings_.scale);
    heightsCheck_->setChecked(settings_.heights);
    writeInfoTexts();
    showTableSwatch();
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
    const bool flattening = !settings_.level.empty() || !settings_.align.empty();
    maskCheck_->setEnabled(flattening);
    maskEdit_->setEnabled(flattening && settings_.mask);
    figureCombo_->setEnabled(!settings_.figure.empty());
    channelCombo_->setEnabled(channelCombo_->count() > 1);
    fileCombo_->setEnabled(fileCombo_->count() > 0);
    reloadButton_->setEnabled(hasRunPreview_ && !running);
    openButton_->setEnabled(!running);
    stopButton_->setEnabled(running && !run_->stopRequested());
}

void ZArezivUda::onChoiceChanged() {
    // The choice counts whether or not the other fields pass their checks;
    // a field that fails says so at once and holds the preview back.
    const bool passed = readFields();
    updateEnabling();
    if (passed)
        renderPreview();
    else
        showStatus();
}

void ZArezivUda::settingEdited() {
    // Once typing pauses; arrows and keys that step a value come here too.
    typingPause_.start();
}

QString ZArezivUda::previewFile() const { return fileCombo_->currentData().toString(); }

bool ZArezivUda::previewPending() const { return renderer_.busy() || typingPause_.isActive(); }

int ZArezivUda::previewBuilds() const { return previewView_->builds(); }

void ZArezivUda::renderPreview() {
    typingPause_.stop();
    // What the fields hold now; a field that fails its check keeps its last
    // good value and says why beside the picture.
    quietRead_ = true;
    readFields();
    quietRead_ = false;
    for (const FieldReader& reader : std::as_const(fieldReaders_)) {
        const QString problem = fieldProblems_.value(reader.field);
        reader.field->setStyleSheet(problem.isEmpty() ? QString() : QStringLiteral("QLineEdit { color: #c00000; }"));
        // The reason while the value is refused, else the field's own help.
        reader.field->setToolTip(problem.isEmpty() ? reader.field->property("help").toString() : problem);
    }
    updateEnabling();
    showTableSwatch();
    const QString file = previewFile();
    if (file.isEmpty()) {
        showStatus();
        return;
    }
    std::vector<std::string> names{'"' + QFile::encodeName(file).toStdString() + '"'};
    dozaru::OptionList words = dozaru::app::option_words(settings_, names);
    // The chosen channel by its place in the file, after the window's words.
    if (channelCombo_->currentIndex() > 0)
        words.words.insert(words.words.end() - 1, "-channel=" + std::to_string(channelCombo_->currentIndex()));
    if (words.words == previewWords_.words && !renderer_.busy()) {
        showStatus();
        emit previewShown();
        return;
    }
    previewWords_ = words;
    renderer_.request(std::move(words));
    showStatus();
}

void ZArezivUda::showPreview() {
    const std::optional<PreviewRenderer::Result>& result = renderer_.result();
    if (!result) return;
    previewProblem_ = result->problems.value(0);
    if (const std::shared_ptr<dozaru::ScanPreview>& preview = result->preview) {
        if (result->images.isEmpty())
            previewView_->setPlaceholder(QStringLiteral("Nothing to show"));
        else
            previewView_->setImages(result->images, result->pixelAspect);
        // The channels of this file; the choice stays while they do.
        QStringList channels{QStringLiteral("All")};
        for (const std::string& name : preview->channels) channels << QString::fromStdString(name);
        QStringList listed;
        for (int i = 0; i < channelCombo_->count(); ++i) listed << channelCombo_->itemText(i);
        if (listed != channels) {
            channelCombo_->clear();
            channelCombo_->addItems(channels);
        }
    } else {
        previewView_->setPlaceholder(QStringLiteral("No preview:\n") + previewProblem_);
    }
    // The facts of the file shown, never of another one.
    infoTexts_ = dozaru::app::info_texts(result->info);
    writeInfoTexts();
    updateEnabling();
    showStatus();
    emit previewShown();
}

void ZArezivUda::showThumbnail() {
    QImage image(preview_side, preview_side, QImage::Format_RGB32);
    const std::uint8_t* pixel = previewBuffer_->bytes.data();
    for (int y = 0; y < preview_side; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < preview_side; ++x, pixel += dozaru::Thumbnail::bytes_per_pixel)
            line[x] = qRgb(pixel[0], pixel[1], pixel[2]);
    }
    previewView_->setImages({image});
}

void ZArezivUda::showStatus() {
    if (isConverting()) return;
    QStringList parts;
    if (!runStatus_.isEmpty()) parts << runStatus_;
    QString problem;
    for (const FieldReader& reader : std::as_const(fieldReaders_))
        if (fieldProblems_.contains(reader.field) && reader.field->isEnabled()) {
            problem = reader.field->accessibleName() + QStringLiteral(": ") + fieldProblems_.value(reader.field);
            break;
        }
    if (!problem.isEmpty())
        parts << problem;
    else if (writtenSettings_ && !previewFile().isEmpty() && *writtenSettings_ != settings_)
        parts << QString::fromLatin1(not_written_text);
    if (problem.isEmpty() && !previewProblem_.isEmpty() && !previewFile().isEmpty()) parts << previewProblem_;
    const QString text = parts.join(QStringLiteral("  "));
    statusLabel_->setText(statusLabel_->fontMetrics().elidedText(text, Qt::ElideRight, std::max(statusLabel_->width(), 200)));
    statusLabel_->setToolTip(text);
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
    rememberFolderOf(names);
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
    const QStringList converted = run->converted();
    if (std::unique_ptr<dozaru::Thumbnail> thumbnail = run->takeThumbnail()) {
        previewBuffer_ = std::move(thumbnail);
        infoTexts_ = dozaru::app::info_texts(run->info());
        hasRunPreview_ = true;
    }
    const QList<dozaru::FileWarning> warnings = run->warnings();
    run.reset();
    writtenSettings_ = settings_;

    progressBar_->hide();
    stopButton_->hide();
    runStatus_ = statusText(progress, stopped);
    unsetCursor();

    // The run's files to choose from; the first converted is shown, with
    // its own facts, once its preview is made again: the file may have
    // changed since.
    previewWords_ = {};
    const QString shown = previewFile();
    fileCombo_->clear();
    for (const QString& path : converted) {
        fileCombo_->addItem(QFileInfo(path).fileName(), path);
        // Files of one name from several folders told apart.
        fileCombo_->setItemData(fileCombo_->count() - 1, path, Qt::ToolTipRole);
    }
    fileCombo_->setCurrentIndex(0);
    if (converted.isEmpty()) {
        // Nothing to make again from memory: the run's own picture and facts.
        channelCombo_->clear();
        previewWords_ = {};
        writeInfoTexts();
        if (hasRunPreview_) showThumbnail();
    } else if (previewFile() != shown) {
        channelCombo_->clear();
    }
    updateEnabling();
    renderPreview();
    showStatus();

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
    QStringList names;
    // Quoted like the names of a drop.
    for (const QString& path : chosen) names << QLatin1Char('"') + QDir::toNativeSeparators(path) + QLatin1Char('"');
    ConvertFiles(names, true);
}

void ZArezivUda::rememberFolderOf(const QStringList& names) {
    // Open... starts where the last files came from: their folder, or the
    // folder itself when one was converted.
    if (names.isEmpty()) return;
    QString first = names.first();
    if (first.startsWith(QLatin1Char('"'))) first.remove(0, 1);
    if (first.endsWith(QLatin1Char('"'))) first.chop(1);
    const QFileInfo info(first);
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    if (QFileInfo(folder).isDir())
        QSettings(DOZARU_SETTINGS).setValue(settingsGroup + QStringLiteral("/openFolder"), folder);
}

void ZArezivUda::chooseOutputFolder() {
    QString start = outDirEdit_->text().trimmed();
    if (start.isEmpty()) start = QSettings(DOZARU_SETTINGS).value(settingsGroup + QStringLiteral("/openFolder"), QDir::homePath()).toString();
    QFileDialog dialog(this, QStringLiteral("Output Folder"), start);
    dialog.setObjectName(QStringLiteral("out_dir_dialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    outDirEdit_->setText(dialog.selectedFiles().first());
    onChoiceChanged();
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
    // A method by name; earlier sessions kept only on or off.
    const auto method = [&store](const char* key, const char* on, const auto& choices) {
        const QVariant value = store.value(QLatin1String(key));
        const QString text = value.toString();
        if (text == QLatin1String("true")) return std::string(on);
        for (const char* choice : choices)
            if (text == QLatin1String(choice)) return std::string(choice);
        return std::string();
    };
    settings_.level = method("level", "plane", level_choices);
    settings_.align = method("align", "median", align_choices);
    settings_.mask = flag("mask", start.mask);
    const auto deviations = parse_z_range_field(store.value(QStringLiteral("maskDeviations")).toString().toStdString());
    settings_.mask_deviations = deviations && mask_deviations_allowed(*deviations) ? *deviations : start.mask_deviations;
    const QString figure = store.value(QStringLiteral("figure")).toString();
    for (const char* format : figure_formats)
        if (figure == QLatin1String(format)) settings_.figure = format;
    settings_.out_dir = QFile::encodeName(store.value(QStringLiteral("outputFolder")).toString()).toStdString();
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
    store.setValue(QStringLiteral("level"), settings_.level.empty() ? QStringLiteral("false") : QString::fromStdString(settings_.level));
    store.setValue(QStringLiteral("align"), settings_.align.empty() ? QStringLiteral("false") : QString::fromStdString(settings_.align));
    store.setValue(QStringLiteral("mask"), settings_.mask);
    store.setValue(QStringLiteral("maskDeviations"), QString::fromStdString(format_z_range(settings_.mask_deviations)));
    store.setValue(QStringLiteral("figure"), QString::fromStdString(settings_.figure));
    store.setValue(QStringLiteral("outputFolder"), QFile::decodeName(QByteArray::fromStdString(settings_.out_dir)));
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
    renderPreview();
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
