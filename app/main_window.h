// The program's one working window: the conversion settings and their checks,
// the drop of files, the preview of the first file converted, the header
// facts of the files read, and Reload.
#pragma once

#include <functional>
#include <memory>

#include <QDialog>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include "option_words.h"
#include "records.h"
#include "report.h"

class CAboutDlg;
class CFileDropTarget;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SpinButton;
class VIdiridIviVureVedez;

class ZArezivUda : public QDialog {
    Q_OBJECT
public:
    // The run a request makes; the engine's unless a test puts its own here.
    using Runner = std::function<std::unique_ptr<dozaru::Thumbnail>(const dozaru::OptionList&, dozaru::ScanInfo&,
                                                                    dozaru::Reporter&)>;

    static constexpr int preview_side = dozaru::Thumbnail::side;
    static constexpr QPoint preview_origin{10, 10};

    explicit ZArezivUda(QWidget* parent = nullptr);
    ~ZArezivUda() override;

    // Set by the automation object while a client holds it.
    VIdiridIviVureVedez* auto_proxy = nullptr;
    // The modeless About box, made hidden with the window.
    CAboutDlg* about_box = nullptr;

    // True when the window may end; while an automation client holds the
    // program the window only hides.
    bool close_allowed();

    // Converts the names (files or folders, exactly as the run is to get
    // them) with the settings in the fields.
    void ConvertFiles(const QStringList& names);
    // Repeats the last run's names with the current settings.
    void reload();

    // Fields into members (with the checks; false at the first failure) or
    // members into fields.
    bool updateData(bool saveAndValidate = true);

    const dozaru::app::WindowSettings& settings() const { return settings_; }
    const QStringList& lastFileList() const { return lastFileList_; }
    const dozaru::Thumbnail& previewBuffer() const { return *previewBuffer_; }
    bool isConverting() const { return converting_; }
    // How often the preview picture was built from the buffer.
    int previewBuilds() const { return previewBuilds_; }

    void setRunner(Runner runner) { runner_ = std::move(runner); }

public slots:
    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void createControls();
    void updateEnabling();
    void onColorChosen();
    void onIgnoreZRangeClicked();
    void showAboutBox();
    void runModalAboutBox();

    // Reads one integer field; shows the message and takes the focus there
    // on failure.
    bool readInteger(QLineEdit* field, int& member, dozaru::app::IntegerRange range);
    bool fail(QLineEdit* field, const QString& message);

    dozaru::app::WindowSettings settings_;
    // The eight Image Info texts, as the labels show them.
    QString samplesText_, scanRateText_, scanSizeText_, setpointText_, zScaleText_, fileNameText_, noteText_,
        doubleImageText_;

    std::unique_ptr<dozaru::Thumbnail> previewBuffer_;
    QPixmap previewPicture_;  // null until the next paint builds it
    int previewBuilds_ = 0;
    QStringList lastFileList_;
    bool converting_ = false;
    bool hasRunPreview_ = false;  // a run has returned a Thumbnail
    QLineEdit* failedField_ = nullptr;  // of the last read, if it failed
    Runner runner_;
    CFileDropTarget* dropTarget_ = nullptr;

    QFrame* previewFrame_ = nullptr;
    QLineEdit* zRangeEdit_ = nullptr;
    SpinButton* zRangeSpin_ = nullptr;
    QLineEdit* brightnessEdit_ = nullptr;
    SpinButton* brightnessSpin_ = nullptr;
    QComboBox* colorCombo_ = nullptr;
    QLineEdit* colorTableEdit_ = nullptr;
    SpinButton* colorTableSpin_ = nullptr;
    QCheckBox* splitCheck_ = nullptr;
    QGroupBox* infoGroup_ = nullptr;
    QCheckBox* ignoreZRangeCheck_ = nullptr;
    QLabel* zScaleLabel_ = nullptr;
    QLabel* scanSizeLabel_ = nullptr;
    QLabel* setpointLabel_ = nullptr;
    QLabel* scanRateLabel_ = nullptr;
    QLabel* samplesLabel_ = nullptr;
    QLabel* doubleImageLabel_ = nullptr;
    QLabel* fileNameLabel_ = nullptr;
    QLabel* noteLabel_ = nullptr;
    QPushButton* reloadButton_ = nullptr;
    QPushButton* aboutButton_ = nullptr;
    QLineEdit* colorOffsetEdit_ = nullptr;
    SpinButton* colorOffsetSpin_ = nullptr;
    QCheckBox* compressCheck_ = nullptr;
};
