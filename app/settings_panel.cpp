/*
 * Builds the settings panel's three groups of controls and keeps them in step with a
 * WindowSettings value through the engine's table of setting rows. Each row names its control and
 * any toggle check box by object name, so every lookup goes through findChild, and readRow and
 * writeRow visit the row's member pointer to convert by its type: check box, integer field,
 * z-range number, text field or list. The controls must exist before bindRows wires their signals
 * and fills the lists. readFields turns the widgets into settings_ and records refusals in
 * problems_; writeFields shows settings_ back, and updateEnabling and showProblems then reflect
 * the new state. load and save move the same rows through QSettings, keeping a stored value only
 * when its row accepts it.
 */
#include "settings_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <type_traits>

#include "controls.h"
#include "message_box_reporter.h"
#include "base/line_reader.h"
#include "picture/color_table.h"
#include "picture/palette.h"
#include "spin_button.h"

using dozaru::app::SettingRow;
using dozaru::app::WindowSettings;

namespace {

// A list item's value as the words name it; a table of the colour-table
// file also carries its number.
constexpr int tableNumberRole = Qt::UserRole + 1;

// Both the text and the data of the plain Color Table entry, and also the data of every table item
// from the file, so that findData finds the plain entry first because it is added before the
// tables.
const QString colorTableChoice = QStringLiteral("Color Table");

// The Z-Range's arrows step in whole nanometres; the field takes any number.
constexpr int zRangeSpinMaximum = 32767;

// A strip of the colours a palette gives the heights from low to high.
QIcon swatch(const dozaru::ColorTable& table) {
    // The 64 by 14 size matches the icon size set on the colour list, so the icon is shown without
    // scaling.
    QImage image(64, 14, QImage::Format_RGB32);
    for (int x = 0; x < image.width(); ++x) {
        // Spreads the 256 entries over the 64 columns: column 0 takes entry 0, column 32 takes
        // 32*255/63 = 129 in integer division, and column 63 takes entry 255.
        const dozaru::ColorEntry& colour = table.entries[static_cast<std::size_t>(x * 255 / (image.width() - 1))];
        for (int y = 0; y < image.height(); ++y) image.setPixel(x, y, qRgb(colour.red, colour.green, colour.blue));
    }
    // The grey outline is drawn over the colours, and the rectangle is shrunk by one pixel so that
    // its right and bottom edges fall inside the image.
    QPainter frame(&image);
    frame.setPen(QColor(128, 128, 128));
    frame.drawRect(image.rect().adjusted(0, 0, -1, -1));
    frame.end();
    return QIcon(QPixmap::fromImage(image));
}

// Caps the text handed to the parsers at field_read_limit characters, whatever was typed or pasted
// into the field.
QString fieldText(QLineEdit* field) { return field->text().left(int(dozaru::app::field_read_limit)); }

}  // namespace

// bindRows finds the controls by their object names, so they must be created first.
SettingsPanel::SettingsPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settings_panel"));
    createControls();
    bindRows();
}

// Returns null when no child carries the row's control name; callers cast the result and use it
// directly.
QWidget* SettingsPanel::control(const SettingRow& row) const {
    return findChild<QWidget*>(QLatin1String(row.control));
}

QLineEdit* SettingsPanel::edit(const char* name) const { return findChild<QLineEdit*>(QLatin1String(name)); }

// Gives every control the object name its setting row refers to, lays the controls out in three
// group boxes, and sets the spin ranges from the rows they serve.
void SettingsPanel::createControls() {
    // --- how heights become colours
    auto* zRangeEdit = makeEdit("z_range_edit", QStringLiteral("Z-Range in nm"), 7);
    // The spin's own range is set near the end, once its field is paired with it.
    auto* zRangeSpin = new SpinButton;
    zRangeSpin->setObjectName(QStringLiteral("z_range_spin"));
    auto* ignoreZRangeCheck = makeCheck("ignore_z_range_check", QStringLiteral("&Ignore Z-Range"));
    auto* brightnessEdit = makeEdit("brightness_edit", QStringLiteral("Brightness"), 7);
    auto* brightnessSpin = new SpinButton;
    brightnessSpin->setObjectName(QStringLiteral("brightness_spin"));
    auto* autorangeCheck = makeCheck("autorange_check", QStringLiteral("A&uto range"));
    autorangeCheck->setToolTip(QStringLiteral("Stretch the heights between two percentiles; ignores the Z-Range"));
    auto* autorangeEdit = makeEdit("autorange_edit", QStringLiteral("Auto range percentile"), 7);
    autorangeEdit->setToolTip(QStringLiteral("Percent of the heights clipped at each end (at least 0, below 50)"));
    auto* zLimitsCheck = makeCheck("z_limits_check", QStringLiteral("Fi&xed scale from"));
    zLimitsCheck->setToolTip(QStringLiteral("The colour scale from the low to the high value, in each channel's unit "
                                            "(nm, V, degrees); beyond them the end colours"));
    auto* zLowEdit = makeEdit("z_low_edit", QStringLiteral("Colour scale low end"), 7);
    auto* zHighEdit = makeEdit("z_high_edit", QStringLiteral("Colour scale high end"), 7);
    auto* sharedCheck = makeCheck("autorange_shared_check", QStringLiteral("Shared by the files"));
    sharedCheck->setToolTip(QStringLiteral("One range a channel for every file of the run: the union of their auto "
                                           "ranges, so that a series compares"));
    colorCombo_ = makeCombo("color_combo", QStringLiteral("Color"));
    // The same size that swatch draws, so the strips fill their icons.
    colorCombo_->setIconSize(QSize(64, 14));
    auto* colorTableEdit = makeEdit("color_table_edit", QStringLiteral("Color Table"), 7);
    colorTableEdit->setToolTip(QStringLiteral("The number of the table in color.par, from 1"));
    auto* colorTableSpin = new SpinButton;
    colorTableSpin->setObjectName(QStringLiteral("color_table_spin"));
    auto* colorOffsetEdit = makeEdit("color_offset_edit", QStringLiteral("Color Offset"), 7);
    auto* colorOffsetSpin = new SpinButton;
    colorOffsetSpin->setObjectName(QStringLiteral("color_offset_spin"));

    auto* tone = new QGroupBox(QStringLiteral("Heights and Colors"));
    tone->setObjectName(QStringLiteral("tone_group"));
    auto* toneGrid = new QGridLayout(tone);
    // Counts the grid's lines; it moves on only once a line's second column is placed, so a
    // caption and its field share a line.
    int row = 0;
    toneGrid->addWidget(makeCaption("z_range_label", QStringLiteral("&Z-Range:"), zRangeEdit), row, 0);
    auto* zRow = new QHBoxLayout;
    zRow->addWidget(withSpin(zRangeEdit, zRangeSpin));
    zRow->addWidget(makeCaption("nm_label", QStringLiteral("nm"), zRangeEdit));
    zRow->addWidget(ignoreZRangeCheck);
    zRow->addStretch(1);
    toneGrid->addLayout(zRow, row++, 1);
    toneGrid->addWidget(autorangeCheck, row, 0);
    auto* autoRow = new QHBoxLayout;
    autoRow->addWidget(autorangeEdit);
    autoRow->addWidget(makeCaption("percent_label", QStringLiteral("% clipped at each end"), autorangeEdit));
    autoRow->addStretch(1);
    toneGrid->addLayout(autoRow, row++, 1);
    // On a line of its own, so that the panel keeps its width.
    toneGrid->addWidget(sharedCheck, row++, 1);
    toneGrid->addWidget(zLimitsCheck, row, 0);
    auto* limitsRow = new QHBoxLayout;
    limitsRow->addWidget(zLowEdit);
    limitsRow->addWidget(makeCaption("z_to_label", QStringLiteral("to"), zHighEdit));
    limitsRow->addWidget(zHighEdit);
    limitsRow->addStretch(1);
    toneGrid->addLayout(limitsRow, row++, 1);
    // A captioned field at its own width, the rest of its line empty.
    const auto addField = [&](const char* name, const QString& caption, QLineEdit* edit, QWidget* field) {
        toneGrid->addWidget(makeCaption(name, caption, edit), row, 0);
        auto* line = new QHBoxLayout;
        line->addWidget(field);
        line->addStretch(1);
        toneGrid->addLayout(line, row++, 1);
    };
    addField("brightness_label", QStringLiteral("&Brightness:"), brightnessEdit, withSpin(brightnessEdit, brightnessSpin));
    toneGrid->addWidget(makeCaption("color_label", QStringLiteral("Co&lor:"), colorCombo_), row, 0);
    toneGrid->addWidget(colorCombo_, row++, 1);
    addField("color_table_label", QStringLiteral("Color &Table:"), colorTableEdit, withSpin(colorTableEdit, colorTableSpin));
    addField("color_offset_label", QStringLiteral("Color O&ffset:"), colorOffsetEdit,
             withSpin(colorOffsetEdit, colorOffsetSpin));
    toneGrid->setColumnStretch(1, 1);

    // --- flattening
    auto* levelCombo = makeCombo("level_combo", QStringLiteral("Level"));
    levelCombo->setToolTip(QStringLiteral("Subtract the plane or polynomial surface that fits the image best"));
    auto* alignCombo = makeCombo("align_combo", QStringLiteral("Align rows"));
    alignCombo->setToolTip(QStringLiteral("Make the rows agree: each row's median, the median of the differences "
                                          "to the row before (mdiff), or a line or polynomial fitted to each row"));
    auto* maskCheck = makeCheck("mask_check", QStringLiteral("&Mask features beyond"));
    maskCheck->setToolTip(QStringLiteral("Fit again without the pixels farther than this many standard deviations "
                                         "from the first fit, so that features cast no shadows"));
    auto* maskEdit = makeEdit("mask_edit", QStringLiteral("Mask standard deviations"), 7);
    auto* scarsCheck = makeCheck("scars_check", QStringLiteral("Mend scars abo&ve"));
    scarsCheck->setToolTip(QStringLiteral("Before levelling: pieces of a scan line, at least 4 pixels, that stand out "
                                          "from both neighbouring lines take their mean"));
    auto* scarsEdit = makeEdit("scars_edit", QStringLiteral("Scar threshold"), 7);
    auto* flattening = new QGroupBox(QStringLiteral("Flattening"));
    flattening->setObjectName(QStringLiteral("flattening_group"));
    auto* flatGrid = new QGridLayout(flattening);
    flatGrid->addWidget(makeCaption("level_label", QStringLiteral("L&evel:"), levelCombo), 0, 0);
    flatGrid->addWidget(levelCombo, 0, 1);
    flatGrid->addWidget(makeCaption("align_label", QStringLiteral("&Align rows:"), alignCombo), 1, 0);
    flatGrid->addWidget(alignCombo, 1, 1);
    auto* maskRow = new QHBoxLayout;
    maskRow->addWidget(maskCheck);
    maskRow->addWidget(maskEdit);
    maskRow->addWidget(makeCaption("sigma_label", QStringLiteral("σ"), maskEdit));
    maskRow->addStretch(1);
    flatGrid->addLayout(maskRow, 2, 0, 1, 3);
    auto* scarsRow = new QHBoxLayout;
    scarsRow->addWidget(scarsCheck);
    scarsRow->addWidget(scarsEdit);
    scarsRow->addWidget(makeCaption("scars_label", QStringLiteral("× line noise"), scarsEdit));
    scarsRow->addStretch(1);
    flatGrid->addLayout(scarsRow, 3, 0, 1, 3);
    flatGrid->setColumnStretch(2, 1);
    // The fields of both groups start at one line, whatever their captions.
    int captionWidth = 0;
    // Takes the widest size hint among the first-column widgets of both grids; cells holding a
    // layout, such as the mask and scars lines that span from column 0, have no widget and are
    // skipped.
    for (QGridLayout* grid : {toneGrid, flatGrid})
        for (int line = 0; line < grid->rowCount(); ++line)
            if (QLayoutItem* item = grid->itemAtPosition(line, 0); item && item->widget())
                captionWidth = std::max(captionWidth, item->widget()->sizeHint().width());
    for (QGridLayout* grid : {toneGrid, flatGrid}) grid->setColumnMinimumWidth(0, captionWidth);

    // --- what is written, and where
    auto* splitCheck = makeCheck("split_check", QStringLiteral("&Split Double Image"));
    auto* compressCheck = makeCheck("compress_check", QStringLiteral("&Compress TIFF"));
    auto* scaleCheck = makeCheck("scale_check", QStringLiteral("Ph&ysical scale"));
    scaleCheck->setToolTip(
        QStringLiteral("Write the pixel size into each TIFF, so that ImageJ and other tools can measure on it"));
    auto* heightsCheck = makeCheck("heights_check", QStringLiteral("&Heights file"));
    heightsCheck->setToolTip(QStringLiteral("Write NAME.heights.TIF beside each picture: the heights as 32-bit "
                                            "floats in nm (V or degrees), after Level and Align"));
    auto* figureCheck = makeCheck("figure_check", QStringLiteral("Fi&gure"));
    figureCheck->setToolTip(QStringLiteral("Write a figure beside each picture: the image with its title, a colour "
                                           "bar and a scale bar; the preview shows it"));
    auto* figureCombo = makeCombo("figure_combo", QStringLiteral("Figure format"));
    auto* figurePageCheck = makeCheck("figure_page_check", QStringLiteral("For a &journal:"));
    figurePageCheck->setToolTip(QStringLiteral("Lay the figure out at a journal's width and text size"));
    auto* figureWidthEdit = makeEdit("figure_width_edit", QStringLiteral("Figure width in mm"), 5);
    figureWidthEdit->setToolTip(QStringLiteral("85 mm: one column; 180 mm: the page"));
    auto* figureFontEdit = makeEdit("figure_font_edit", QStringLiteral("Figure text size in points"), 4);
    auto* figureColumnsEdit = makeEdit("figure_columns_edit", QStringLiteral("Figure columns"), 3);
    figureColumnsEdit->setToolTip(QStringLiteral("The most panels a row; 0: as many as keep each 40 mm wide"));
    auto* figureLettersCheck = makeCheck("figure_letters_check", QStringLiteral("Letters"));
    figureLettersCheck->setToolTip(QStringLiteral("a, b, c ... at each panel's top left"));
    auto* modulusCheck = makeCheck("modulus_check", QStringLiteral("Young's modulus"));
    modulusCheck->setToolTip(QStringLiteral("Force curves: fit each extend segment with the Hertz model and give "
                                            "Young's modulus in kPa, in the record and a force volume's map"));
    auto* modulusTipEdit = makeEdit("modulus_tip_edit", QStringLiteral("Tip for the modulus"), 8);
    modulusTipEdit->setPlaceholderText(QStringLiteral("from the file"));
    modulusTipEdit->setToolTip(QStringLiteral("sphere:R (radius in nm) or cone:DEG (half angle in degrees); "
                                              "empty: the tip the file records"));
    auto* poissonEdit = makeEdit("poisson_edit", QStringLiteral("Poisson ratio"), 4);
    poissonEdit->setToolTip(QStringLiteral("The sample's Poisson ratio, above -1 and up to 0.5"));
    auto* outDirEdit = makeEdit("out_dir_edit", QStringLiteral("Output folder"), 0);
    outDirEdit->setPlaceholderText(QStringLiteral("beside each scan file"));
    outDirEdit->setToolTip(QStringLiteral("Where the pictures go; empty: beside their scan files"));
    outDirButton_ = new QPushButton(QStringLiteral("..."));
    outDirButton_->setObjectName(QStringLiteral("out_dir_button"));
    outDirButton_->setAccessibleName(QStringLiteral("Choose the output folder"));
    outDirButton_->setToolTip(QStringLiteral("Choose the output folder"));
    outDirButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* output = new QGroupBox(QStringLiteral("Output"));
    output->setObjectName(QStringLiteral("output_group"));
    auto* outGrid = new QGridLayout(output);
    outGrid->addWidget(splitCheck, 0, 0);
    outGrid->addWidget(compressCheck, 0, 1);
    outGrid->addWidget(scaleCheck, 1, 0);
    outGrid->addWidget(heightsCheck, 1, 1);
    auto* figureRow = new QHBoxLayout;
    figureRow->addWidget(figureCheck);
    figureRow->addWidget(figureCombo);
    // The page's grid beside the format, so that the panel keeps its width.
    figureRow->addWidget(makeCaption("figure_columns_label", QStringLiteral("columns"), figureColumnsEdit));
    figureRow->addWidget(figureColumnsEdit);
    figureRow->addWidget(figureLettersCheck);
    figureRow->addStretch(1);
    outGrid->addLayout(figureRow, 2, 0, 1, 2);
    auto* pageRow = new QHBoxLayout;
    pageRow->addWidget(figurePageCheck);
    pageRow->addWidget(figureWidthEdit);
    pageRow->addWidget(makeCaption("figure_width_label", QStringLiteral("mm"), figureWidthEdit));
    pageRow->addWidget(figureFontEdit);
    pageRow->addWidget(makeCaption("figure_font_label", QStringLiteral("pt"), figureFontEdit));
    pageRow->addStretch(1);
    outGrid->addLayout(pageRow, 3, 0, 1, 2);
    auto* modulusRow = new QHBoxLayout;
    modulusRow->addWidget(modulusCheck);
    modulusRow->addWidget(makeCaption("modulus_tip_label", QStringLiteral("tip"), modulusTipEdit));
    modulusRow->addWidget(modulusTipEdit);
    modulusRow->addWidget(makeCaption("poisson_label", QStringLiteral("Poisson ratio"), poissonEdit));
    modulusRow->addWidget(poissonEdit);
    modulusRow->addStretch(1);
    outGrid->addLayout(modulusRow, 4, 0, 1, 2);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(makeCaption("out_dir_label", QStringLiteral("Output fol&der:"), outDirEdit));
    folderRow->addWidget(outDirEdit, 1);
    folderRow->addWidget(outDirButton_);
    outGrid->addLayout(folderRow, 5, 0, 1, 2);

    // The panel's outer layout stacks the groups with no margin of its own, leaving the spacing to
    // whatever holds the panel.
    auto* groups = new QVBoxLayout(this);
    groups->setContentsMargins(0, 0, 0, 0);
    groups->addWidget(tone);
    groups->addWidget(flattening);
    groups->addWidget(output);

    // The spins step within what their fields take.
    zRangeSpin->setRange(0, zRangeSpinMaximum);
    // Each of these spins takes its range from the integer range of the setting row named by its
    // buddy field, so the arrows never step past what the run accepts.
    for (SpinButton* spin : {brightnessSpin, colorTableSpin, colorOffsetSpin}) {
        const auto range = dozaru::app::integer_range(*dozaru::app::setting_row(spin->buddy()->objectName().toStdString()));
        spin->setRange(range.minimum, range.maximum);
    }
    colorOffsetSpin->setAcceleration({{0, 1}, {1, 10}, {2, 100}, {4, 500}});
    // A step of a spin is reported like typed text, through edited.
    for (SpinButton* spin : {zRangeSpin, brightnessSpin, colorTableSpin, colorOffsetSpin})
        connect(spin, &SpinButton::valueChanged, this, &SettingsPanel::edited);
    // Picking a folder also changes the field, and chooseOutputFolder reports that itself.
    connect(outDirButton_, &QPushButton::clicked, this, &SettingsPanel::chooseOutputFolder);
}

// Wires each row's control to the panel's signals and fills its list, then fills and wires the
// colour list separately.
void SettingsPanel::bindRows() {
    for (const SettingRow& row : dozaru::app::setting_rows()) {
        QWidget* widget = control(row);
        // clicked, textEdited and activated follow only the user's own actions, so writeRow's
        // setChecked, setText and setCurrentIndex raise no signal back into the panel.
        if (auto* check = qobject_cast<QCheckBox*>(widget)) {
            connect(check, &QCheckBox::clicked, this, &SettingsPanel::choiceChanged);
        } else if (auto* field = qobject_cast<QLineEdit*>(widget)) {
            // Typing is reported as edited, while check boxes and lists report choiceChanged.
            connect(field, &QLineEdit::textEdited, this, &SettingsPanel::edited);
            // Its own help, shown again once a refused value is corrected.
            field->setProperty("help", field->toolTip());
        } else if (auto* combo = qobject_cast<QComboBox*>(widget); combo && combo != colorCombo_) {
            // The choices as the engine's row has them, "none" first where a
            // list can be left off.
            const bool hasNone = row.toggle == nullptr;
            // The none item carries an empty value, which readRow reads as the list being off.
            if (hasNone) combo->addItem(QStringLiteral("none"), QString());
            for (const std::string& choice : dozaru::app::row_choices(row)) {
                const QString value = QString::fromStdString(choice);
                // A list with a toggle shows its choices in capitals but keeps the engine's words
                // as data; a choice "abc" shows as "ABC" and reads back as "abc".
                combo->addItem(hasNone ? value : value.toUpper(), value);
            }
            connect(combo, &QComboBox::activated, this, &SettingsPanel::choiceChanged);
        }
        // The check box that switches a list on or off reports choiceChanged like the list itself.
        if (row.toggle)
            connect(findChild<QCheckBox*>(QLatin1String(row.toggle)), &QCheckBox::clicked, this,
                    &SettingsPanel::choiceChanged);
    }
    // The colour list is skipped in the loop above, because its items come from the palettes and
    // the colour-table file rather than from a plain list of words.
    fillColorChoices();
    connect(colorCombo_, &QComboBox::activated, this, [this](int index) {
        // A table of the file found stands for the Color Table choice with its number.
        const QVariant table = colorCombo_->itemData(index, tableNumberRole);
        // Only the items made from the file's tables carry a number in tableNumberRole; for the
        // ramps the data is invalid and nothing is moved.
        if (table.isValid()) {
            edit("color_table_edit")->setText(QString::number(table.toInt()));
            // The selection moves to the plain entry, whose data readRow takes as the colour
            // choice, while the number goes into the table field; "Color Table 3" thus becomes the
            // Color Table choice with 3 in its field.
            colorCombo_->setCurrentIndex(colorCombo_->findData(colorTableChoice));
        }
        emit choiceChanged();
    });
}

// Each of the row's words becomes an item whose text and data are that word, with a strip when
// palette_for knows a palette for it; the tables found in the file are then appended with their
// own strips.
void SettingsPanel::fillColorChoices() {
    // The ramps and maps, then the tables of the colour-table file the run
    // would read, each with the colours it gives.
    const std::vector<std::string> choices = dozaru::app::row_choices(*dozaru::app::setting_row("color_combo"));
    for (const std::string& choice : choices) {
        const std::optional<dozaru::ColorTable> palette = dozaru::palette_for(dozaru::app::color_word_name(choice));
        // The Color Table entry shows the table its number chooses, once known.
        const QString name = QString::fromStdString(choice);
        colorCombo_->addItem(palette ? swatch(*palette) : QIcon(), name, name);
    }
    // Shows every word at once; this holds when no file is found or it cannot be read, since the
    // function returns before the second setting.
    colorCombo_->setMaxVisibleItems(static_cast<int>(choices.size()));
    // The file the run would read.
    const std::optional<std::string> found = dozaru::find_color_table(dozaru::standard_color_table_folders());
    // Without a file the list holds the words alone, and the Color Table entry keeps no icon.
    if (!found) return;
    // One read of the file for all of its tables.
    std::vector<std::uint8_t> text;
    std::string reason;
    // A file that cannot be read is passed over silently, leaving the words alone in the list.
    if (!dozaru::read_regular_file(*found, text, reason)) return;
    // Only the table numbers that the Color Table field accepts are offered, so a chosen table can
    // always be written into the field.
    const dozaru::app::IntegerRange numbers = dozaru::app::integer_range(*dozaru::app::setting_row("color_table_edit"));
    for (const auto& [number, table] :
         dozaru::color_tables_in(text, 1, numbers.minimum, numbers.maximum, dozaru::ColorTable{})) {
        // The item's data is the plain Color Table word, so reading and writing treat it as that
        // choice; its number goes in a separate role.
        colorCombo_->addItem(swatch(table), QStringLiteral("Color Table %1").arg(number), colorTableChoice);
        colorCombo_->setItemData(colorCombo_->count() - 1, number, tableNumberRole);
    }
    // With many tables the open list is capped at 24 visible items and scrolls beyond them.
    colorCombo_->setMaxVisibleItems(std::min(colorCombo_->count(), 24));
}

// Gives the plain Color Table entry the strip of the table whose number settings_ holds, searching
// only the items after that entry; when no table has that number, the icon is cleared.
void SettingsPanel::showTableSwatch() {
    const int entry = colorCombo_->findData(colorTableChoice);
    for (int i = entry + 1; i < colorCombo_->count(); ++i)
        if (colorCombo_->itemData(i, tableNumberRole).toInt() == settings_.color_table_number) {
            colorCombo_->setItemIcon(entry, colorCombo_->itemIcon(i));
            return;
        }
    colorCombo_->setItemIcon(entry, QIcon());
}

// The tab order follows the engine's rows, each toggle check box just before the control it
// switches.
QList<QWidget*> SettingsPanel::tabOrder() const {
    QList<QWidget*> order;
    for (const SettingRow& row : dozaru::app::setting_rows()) {
        if (row.toggle) order << findChild<QWidget*>(QLatin1String(row.toggle));
        order << control(row);
    }
    // The folder's chooser right after its field.
    order.insert(order.indexOf(edit("out_dir_edit")) + 1, outDirButton_);
    return order;
}

// Records the message against the field and always returns false, so callers can return its result
// as the read's failure.
bool SettingsPanel::fail(QLineEdit* field, const QString& message, bool quiet) {
    problems_[field] = message;
    // A quiet read only collects problems, for showProblems to mark; it neither opens a box nor
    // moves the focus.
    if (quiet) return false;
    // Kept so that takeFields can select the refused text again after rewriting the fields.
    failedField_ = field;
    show_warning_box(window(), message);
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    return false;
}

// Reads one row's control into its member of settings_, returning false on text that does not
// parse or a value the row refuses.
bool SettingsPanel::readRow(const SettingRow& row, bool quiet) {
    QWidget* widget = control(row);
    auto* field = qobject_cast<QLineEdit*>(widget);
    // row.member holds a pointer to one member of WindowSettings; the visitor's branches are
    // chosen by that member's type.
    return std::visit(
        [&](auto member) {
            using Value = std::remove_reference_t<decltype(settings_.*member)>;
            Value& value = settings_.*member;
            if constexpr (std::is_same_v<Value, bool>) {
                value = qobject_cast<QCheckBox*>(widget)->isChecked();
            } else if constexpr (std::is_same_v<Value, int>) {
                // Integers come from a text field; text that is not an integer leaves the member
                // as it was.
                const auto number = dozaru::app::parse_integer_field(fieldText(field).toStdString());
                if (!number) return fail(field, QStringLiteral("Please enter an integer."), quiet);
                // A refused number is stored only by a loud read of a row that keeps refused
                // values, and the read still fails; a quiet read, or a row that does not keep
                // them, leaves the previous value in place.
                const std::optional<std::string> refused = dozaru::app::refusal(row, *number);
                // A quiet read, which the preview and the kept settings use,
                // never takes a refused number.
                if (!refused || (row.keeps_refused && !quiet)) value = *number;
                if (refused) return fail(field, QString::fromStdString(*refused), quiet);
            } else if constexpr (std::is_same_v<Value, double>) {
                // The number fields go through the z-range parser, and text it cannot read fails
                // as "not a number".
                const auto number = dozaru::app::parse_z_range_field(fieldText(field).toStdString());
                if (!number) return fail(field, QStringLiteral("Please enter a number."), quiet);
                // Unlike the integers, a value out of range is not kept: the
                // run would refuse it.
                if (const auto refused = dozaru::app::refusal(row, *number))
                    return fail(field, QString::fromStdString(*refused), quiet);
                value = *number;
            } else if (field) {
                // Paths and tip words are trimmed and turned into the local file-name encoding
                // before the row checks them.
                const std::string text = QFile::encodeName(field->text().trimmed()).toStdString();
                if (const std::optional<std::string> refused = dozaru::app::refusal(row, text))
                    return fail(field, QString::fromStdString(*refused), quiet);
                value = text;
            } else {
                // A list switched off by its check box reads as the empty string, which stands for
                // "none", whatever item it still shows.
                const bool on = row.toggle == nullptr || findChild<QCheckBox*>(QLatin1String(row.toggle))->isChecked();
                value = on ? qobject_cast<QComboBox*>(widget)->currentData().toString().toStdString() : std::string();
            }
            return true;
        },
        row.member);
}

// Shows one row's member of settings_ in its control, mirroring readRow type by type.
void SettingsPanel::writeRow(const SettingRow& row) {
    QWidget* widget = control(row);
    std::visit(
        [&](auto member) {
            const auto& value = settings_.*member;
            using Value = std::remove_cvref_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, bool>) {
                qobject_cast<QCheckBox*>(widget)->setChecked(value);
            } else if constexpr (std::is_same_v<Value, int>) {
                qobject_cast<QLineEdit*>(widget)->setText(QString::number(value));
            } else if constexpr (std::is_same_v<Value, double>) {
                // format_z_range gives the same text that save stores, so a value shows and saves
                // alike.
                qobject_cast<QLineEdit*>(widget)->setText(QString::fromStdString(dozaru::app::format_z_range(value)));
            } else if (auto* field = qobject_cast<QLineEdit*>(widget)) {
                // The reverse of readRow's encoding, so a path in the local encoding shows as
                // typed.
                field->setText(QFile::decodeName(QByteArray::fromStdString(value)));
            } else {
                auto* combo = qobject_cast<QComboBox*>(widget);
                // A toggled list is on exactly when its value is not empty.
                if (row.toggle) findChild<QCheckBox*>(QLatin1String(row.toggle))->setChecked(!value.empty());
                // A list that a check box turns on keeps its choice while off.
                if (row.toggle && value.empty()) return;
                const int index = combo->findData(QString::fromStdString(value));
                // A value not in the list selects the first item, which is "none" for a list that
                // has one; the colour list instead keeps its current item when the word is not
                // found.
                if (index >= 0 || combo != colorCombo_) combo->setCurrentIndex(std::max(0, index));
            }
        },
        row.member);
}

// Loud reads stop at the first failure, so only one warning box opens and the focus lands on that
// field; quiet reads go through every row so that problems_ holds every refusal.
bool SettingsPanel::readFields(bool quiet) {
    problems_.clear();
    bool passed = true;
    // The engine's reading order, which may differ from the order the rows are shown in.
    for (const SettingRow* row : dozaru::app::rows_in_reading_order()) {
        if (readRow(*row, quiet)) continue;
        passed = false;
        if (!quiet) return false;
    }
    return passed;
}

void SettingsPanel::writeFields() {
    for (const SettingRow& row : dozaru::app::setting_rows()) writeRow(row);
    showTableSwatch();
}

// Reads all fields and shows the result back in them, so that refused values show what settings_
// kept.
void SettingsPanel::takeFields() {
    // Cleared first so that only a field refused by this read has its text selected again.
    failedField_ = nullptr;
    readFields();
    writeFields();
    // Rewriting the fields drops the selection that a failed check made.
    if (failedField_ && window()->focusWidget() == failedField_) failedField_->selectAll();
}

// Returns false only when the widget is no text field of a setting row; a refused value still
// returns true after its warning, and leaves the other fields and the enabling as they were.
bool SettingsPanel::applyField(QWidget* widget) {
    const SettingRow* row = widget ? dozaru::app::setting_row(widget->objectName().toStdString()) : nullptr;
    if (!row || !qobject_cast<QLineEdit*>(widget)) return false;
    if (readRow(*row, false)) {
        // Shown as the run will take it; the other fields keep what is typed in them.
        writeRow(*row);
        updateEnabling();
    }
    return true;
}

// Each field or check box is enabled only while the settings that use it are on; the Z-Range
// field, for example, is off whenever Ignore Z-Range, Auto range or the fixed scale is checked.
void SettingsPanel::updateEnabling() {
    edit("z_range_edit")->setEnabled(!settings_.ignore_z_range && !settings_.autorange && !settings_.z_limits);
    edit("z_low_edit")->setEnabled(settings_.z_limits);
    edit("z_high_edit")->setEnabled(settings_.z_limits);
    findChild<QCheckBox*>(QStringLiteral("autorange_shared_check"))->setEnabled(settings_.autorange);
    edit("scars_edit")->setEnabled(settings_.scars);
    edit("modulus_tip_edit")->setEnabled(settings_.modulus);
    edit("poisson_edit")->setEnabled(settings_.modulus);
    // The figure format is empty when the figure check box is off, since the list reads as empty
    // then.
    const bool figure = !settings_.figure.empty();
    findChild<QCheckBox*>(QStringLiteral("figure_page_check"))->setEnabled(figure);
    for (const char* name : {"figure_width_edit", "figure_font_edit", "figure_columns_edit"})
        edit(name)->setEnabled(figure && settings_.figure_page);
    findChild<QCheckBox*>(QStringLiteral("figure_letters_check"))->setEnabled(figure && settings_.figure_page);
    // The table field serves only the plain Color Table choice.
    edit("color_table_edit")->setEnabled(settings_.color_choice == colorTableChoice.toStdString());
    edit("autorange_edit")->setEnabled(settings_.autorange);
    // Masking applies only while a levelling or a row alignment is chosen.
    const bool flattening = !settings_.level.empty() || !settings_.align.empty();
    findChild<QCheckBox*>(QStringLiteral("mask_check"))->setEnabled(flattening);
    edit("mask_edit")->setEnabled(flattening && settings_.mask);
    findChild<QComboBox*>(QStringLiteral("figure_combo"))->setEnabled(!settings_.figure.empty());
}

// Marks in red every text field with a recorded problem and puts the reason in its tool tip,
// restoring the saved help on the others; then returns the first problem that is still shown.
QString SettingsPanel::showProblems() {
    for (const SettingRow& row : dozaru::app::setting_rows()) {
        auto* field = qobject_cast<QLineEdit*>(control(row));
        if (!field) continue;
        const QString problem = problems_.value(field);
        field->setStyleSheet(problem.isEmpty() ? QString() : QStringLiteral("QLineEdit { color: #c00000; }"));
        // The reason while the value is refused, else the field's own help.
        field->setToolTip(problem.isEmpty() ? field->property("help").toString() : problem);
    }
    // settings_ may hold a new table number after a read, so the Color Table entry's strip is
    // refreshed here too.
    showTableSwatch();
    return firstProblem();
}

QString SettingsPanel::firstProblem() const {
    for (const SettingRow& row : dozaru::app::setting_rows()) {
        auto* field = qobject_cast<QLineEdit*>(control(row));
        // A disabled field's problem is not reported, since the run does not use that field; the
        // result reads as the field's accessible name, a colon and the message.
        if (field && problems_.contains(field) && field->isEnabled())
            return field->accessibleName() + QStringLiteral(": ") + problems_.value(field);
    }
    return {};
}

// Starts from the defaults and takes each stored value only when it parses and its row accepts it,
// so a missing or stale key leaves that default.
void SettingsPanel::load(QSettings& store) {
    const WindowSettings start;
    settings_ = start;
    for (const SettingRow& row : dozaru::app::setting_rows()) {
        const QVariant stored = store.value(QLatin1String(row.key));
        std::visit(
            [&](auto member) {
                auto& value = settings_.*member;
                using Value = std::remove_cvref_t<decltype(value)>;
                if constexpr (std::is_same_v<Value, bool>) {
                    // A missing key leaves the default check.
                    if (stored.isValid()) value = stored.toBool();
                } else if constexpr (std::is_same_v<Value, int>) {
                    bool ok = false;
                    // toInt reports failure for a missing or non-numeric value, and a refused
                    // number is dropped as well.
                    const int number = stored.toInt(&ok);
                    if (ok && !dozaru::app::refusal(row, number)) value = number;
                } else if constexpr (std::is_same_v<Value, double>) {
                    const auto number = dozaru::app::parse_z_range_field(stored.toString().toStdString());
                    if (number && !dozaru::app::refusal(row, *number)) value = *number;
                } else if (!qobject_cast<QComboBox*>(control(row))) {
                    value = QFile::encodeName(stored.toString()).toStdString();
                } else {
                    const std::string text = stored.toString().toStdString();
                    // A stored word that is not one of the row's choices, including the row's
                    // stored_none text, leaves the default.
                    const std::vector<std::string> choices = dozaru::app::row_choices(row);
                    // Earlier sessions kept only on or off: on is the first method.
                    if (text == "true" && std::string_view(row.stored_none) == "false")
                        value = choices.front();
                    else if (std::find(choices.begin(), choices.end(), text) != choices.end())
                        value = text;
                }
            },
            row.member);
    }
    // By its name, as the run matches it; a value the run would refuse is
    // dropped for every channel.
    const std::string channel = store.value(QStringLiteral("channel")).toString().toStdString();
    // The channel is no setting row and is loaded by itself.
    if (dozaru::app::channel_value_usable(channel)) settings_.channel = channel;
}

// Writes every row under its key: checks and integers as they are, numbers as the field shows
// them, and an empty list or text as the row's stored_none word.
void SettingsPanel::save(QSettings& store) const {
    for (const SettingRow& row : dozaru::app::setting_rows()) {
        const QString key = QLatin1String(row.key);
        std::visit(
            [&](auto member) {
                const auto& value = settings_.*member;
                using Value = std::remove_cvref_t<decltype(value)>;
                // Only the string branch is left for the remaining members, where empty means off
                // or none.
                if constexpr (std::is_same_v<Value, bool> || std::is_same_v<Value, int>)
                    store.setValue(key, value);
                // As the field shows them, so that reading back gives the same numbers.
                else if constexpr (std::is_same_v<Value, double>)
                    store.setValue(key, QString::fromStdString(dozaru::app::format_z_range(value)));
                else if (value.empty())
                    store.setValue(key, QLatin1String(row.stored_none));
                else
                    store.setValue(key, QFile::decodeName(QByteArray::fromStdString(value)));
            },
            row.member);
    }
    // The channel goes in unchecked; load tests it when reading it back.
    store.setValue(QStringLiteral("channel"), QString::fromStdString(settings_.channel));
}

// Returns to the default settings and shows them; problems_ and the red marks stay until the next
// read and showProblems.
void SettingsPanel::reset() {
    settings_ = WindowSettings{};
    writeFields();
    updateEnabling();
}

void SettingsPanel::chooseOutputFolder() {
    QLineEdit* field = edit("out_dir_edit");
    // The dialog opens at the folder already typed; when the field is empty it opens at the folder
    // last used for opening files, or at the home folder when none is stored.
    QString start = field->text().trimmed();
    if (start.isEmpty())
        start = QSettings(DOZARU_SETTINGS).value(settings_group + QStringLiteral("/openFolder"), QDir::homePath()).toString();
    QFileDialog dialog(window(), QStringLiteral("Output Folder"), start);
    dialog.setObjectName(QStringLiteral("out_dir_dialog"));
    // Qt's own dialog rather than the platform's, limited to folders.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Leaves the field unchanged when the dialog is cancelled or returns nothing.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    field->setText(dialog.selectedFiles().first());
    // setText raises no textEdited, so the change is reported here.
    emit choiceChanged();
}
