// The program's one working window: the conversion settings and their checks,
// the files to convert (dropped, opened or named on the command line), the
// run with its progress, a preview of the run's files made again from memory
// whenever a setting changes, the header facts of the file previewed, and
// Reload, which writes the settings shown.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QDialog>
#include <QMap>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "automation.h"
#include "conversion_run.h"
#include "base/engine_state.h"
#include "option_words.h"
#include "preview_renderer.h"
#include "base/records.h"
#include "run/report.h"

class CAboutDlg;
class CFileDropTarget;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class PreviewView;
class SpinButton;

namespace dozaru::app {

// Where the window looks for "color.par", in this order: the current folder,
// $XDG_CONFIG_HOME/dozaru (~/.config/dozaru when unset or not absolute), and
// the data folder the package installs the sample tables in.
QStringList color_table_folders();

// The text of the box that lists a run's warnings: one warning as it is, more
// as a count and the first few; `details` gets every one of them.
QString warnings_summary(const QList<dozaru::FileWarning>& warnings, QString* details = nullptr);

}  // namespace dozaru::app

class ZArezivUda : public QDialog {
    Q_OBJECT
public:
    using Runner = ConversionRun::Runner;

    static constexpr int preview_side = dozaru::Thumbnail::side;
    // A run shorter than this shows no progress bar.
    static constexpr int progress_delay_ms = 500;
    // Typing in a field renders the preview again once it pauses this long.
    static constexpr int typing_pause_ms = 150;
    // The status line while the preview shows settings no file has yet.
    static constexpr const char* not_written_text = "Reload writes these settings.";

    explicit ZArezivUda(QWidget* parent = nullptr);
    ~ZArezivUda() override;

    // The modeless About box, made hidden with the window.
    CAboutDlg* about_box = nullptr;

    // While an automation client holds the object, closing only hides the
    // window. The window forgets the object by itself when it goes away.
    void setAutomationObject(VIdiridIviVureVedez* object);
    VIdiridIviVureVedez* automationObject() const { return auto_proxy_; }

    // True when the window may end; while an automation client holds the
    // program the window only hides.
    bool close_allowed();

    // Converts the names (files or folders, exactly as the run is to get
    // them) with the settings in the fields. The run goes on in the
    // background; a request while one runs is ignored.
    void ConvertFiles(const QStringList& names, bool busyCursor = false);
    // Repeats the last run's names with the current settings.
    void reload();
    // Asks for files or a folder and converts them.
    void openFiles();
    // Ends the run after the file in progress.
    void stopRun();

    // Fields into members, with the checks (false at the first failure), or
    // members into fields.
    bool readFields();
    void writeFields();

    const dozaru::app::WindowSettings& settings() const { return settings_; }
    const dozaru::app::InfoTexts& infoTexts() const { return infoTexts_; }
    const QStringList& lastFileList() const { return lastFileList_; }
    const dozaru::Thumbnail& previewBuffer() const { return *previewBuffer_; }
    bool isConverting() const { return run_ != nullptr; }
    // How often the preview picture was composed for showing.
    int previewBuilds() const;
    PreviewView* previewView() const { return previewView_; }
    // The file the preview shows (empty before the first run), and the
    // words it was last rendered with.
    QString previewFile() const;
    const dozaru::OptionList& previewWords() const { return previewWords_; }
    // True while the preview is being made again.
    bool previewPending() const;
    dozaru::EngineState& engineState() { return engineState_; }

    void setRunner(Runner runner) { runner_ = std::move(runner); }

    // The settings kept between sessions.
    void loadSettings();
    void saveSettings() const;
    // Back to the values the window starts from, also for the next session.
    void resetSettings();

signals:
    void runFinished();
    // The preview shows the current settings (or why it cannot).
    void previewShown();

public slots:
    void done(int result) override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // A field with a check, and how it is read into and written from its member.
    struct FieldReader {
        QLineEdit* field;
        std::function<bool()> read;
        std::function<void()> write;
    };

    void createControls();
    void setTabOrderByScreen();
    void updateEnabling();
    void onChoiceChanged();
    void applyField(QWidget* field);
    void showAboutBox();
    void runModalAboutBox();
    void fillColorChoices();
    // The Color Table entry's swatch: the table its number chooses, when the file holds it.
    void showTableSwatch();
    void chooseOutputFolder();
    void rememberFolderOf(const QStringList& names);

    // The live preview: the chosen file with the settings shown, made on a
    // worker and never written.
    void settingEdited();
    void renderPreview();
    void showPreview();
    void showThumbnail();
    void showStatus();

    // The run request in its three steps.
    dozaru::OptionList buildWords(const QStringList& names) const;
    void startRun(dozaru::OptionList options, bool busyCursor);
    void adoptResult();

    void onRunProgress();
    void showProgress();
    void showRunWarnings(const QList<dozaru::FileWarning>& warnings);
    void writeInfoTexts();

    // Reads one field; shows the message and takes the focus there on failure.
    bool readField(QLineEdit* field);
    bool readInteger(QLineEdit* field, int& member, dozaru::app::IntegerRange range);
    bool readZRange();
    bool readAutorangePercent();
    bool readMaskDeviations();
    bool fail(QLineEdit* field, const QString& message);

    dozaru::app::WindowSettings settings_;
    dozaru::app::InfoTexts infoTexts_;
    dozaru::EngineState engineState_;

    std::unique_ptr<dozaru::Thumbnail> previewBuffer_;
    QStringList lastFileList_;
    PreviewRenderer renderer_;
    QTimer typingPause_;
    dozaru::OptionList previewWords_;
    std::optional<dozaru::app::WindowSettings> writtenSettings_;  // of the last run
    QString runStatus_;      // the last run's summary
    QString previewProblem_;  // why the preview shows less than it should
    QMap<QLineEdit*, QString> fieldProblems_;  // of the last quiet read
    bool hasRunPreview_ = false;  // a run has returned a Thumbnail
    QLineEdit* failedField_ = nullptr;  // of the last read, if it failed
    bool quietRead_ = false;  // a failed check shows no message
    Runner runner_;
    std::unique_ptr<ConversionRun> run_;
    QTimer progressDelay_;
    CFileDropTarget* dropTarget_ = nullptr;
    QPointer<VIdiridIviVureVedez> auto_proxy_;
    QList<FieldReader> fieldReaders_;

    PreviewView* previewView_ = nullptr;
    QComboBox* fileCombo_ = nullptr;
    QComboBox* channelCombo_ = nullptr;
    QComboBox* levelCombo_ = nullptr;
    QComboBox* alignCombo_ = nullptr;
    QCheckBox* maskCheck_ = nullptr;
    QLineEdit* maskEdit_ = nullptr;
    QCheckBox* figureCheck_ = nullptr;
    QComboBox* figureCombo_ = nullptr;
    QLineEdit* outDirEdit_ = nullptr;
    QPushButton* outDirButton_ = nullptr;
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
    QPushButton* openButton_ = nullptr;
    QPushButton* reloadButton_ = nullptr;
    QPushButton* aboutButton_ = nullptr;
    QLineEdit* colorOffsetEdit_ = nullptr;
    SpinButton* colorOffsetSpin_ = nullptr;
    QCheckBox* compressCheck_ = nullptr;
    QCheckBox* autorangeCheck_ = nullptr;
    QCheckBox* scaleCheck_ = nullptr;
    QCheckBox* heightsCheck_ = nullptr;
    QLineEdit* autorangeEdit_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QPushButton* stopButton_ = nullptr;
};
