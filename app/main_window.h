// The program's one working window: the settings panel and the preview pane
// side by side, the buttons that start a run, and the run's strip along the
// bottom with its progress and Stop. Files reach it dropped, opened or named
// on the command line; a run goes on in the background, and Reload writes
// the settings shown.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "automation.h"
#include "conversion_run.h"
#include "base/engine_state.h"
#include "option_words.h"
#include "base/records.h"
#include "run/report.h"

class CAboutDlg;
class CFileDropTarget;
class QLabel;
class QProgressBar;
class QPushButton;
class PreviewPane;
class PreviewView;
class SettingsPanel;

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

    const dozaru::app::WindowSettings& settings() const;
    const dozaru::app::InfoTexts& infoTexts() const;
    const QStringList& lastFileList() const { return lastFileList_; }
    const dozaru::Thumbnail& previewBuffer() const;
    bool isConverting() const { return run_ != nullptr; }
    // How often the preview picture was composed for showing.
    int previewBuilds() const;
    PreviewView* previewView() const;
    // The file the preview shows (empty before the first run), and the
    // words it was last rendered with.
    QString previewFile() const;
    const dozaru::OptionList& previewWords() const;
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
    void createControls();
    void setTabOrderByScreen();
    void updateEnabling();
    void onChoiceChanged();
    void showAboutBox();
    void runModalAboutBox();
    void rememberFolderOf(const QStringList& names);

    // The live preview: the chosen file with the settings shown, made on a
    // worker and never written.
    void settingEdited();
    void renderPreview();
    void previewRendered();
    void showStatus();

    // The run request in its three steps.
    dozaru::OptionList buildWords(const QStringList& names) const;
    void startRun(dozaru::OptionList options, bool busyCursor);
    void adoptResult();

    void onRunProgress();
    void showProgress();
    void showRunWarnings(const QList<dozaru::FileWarning>& warnings);

    dozaru::EngineState engineState_;
    QStringList lastFileList_;
    QTimer typingPause_;
    std::optional<dozaru::app::WindowSettings> writtenSettings_;  // of the last run
    QString runStatus_;           // the last run's summary
    std::string runChannel_;      // the channel the run in work was sent
    bool hasRunPreview_ = false;  // a run has returned a Thumbnail
    Runner runner_;
    std::unique_ptr<ConversionRun> run_;
    QTimer progressDelay_;
    CFileDropTarget* dropTarget_ = nullptr;
    QPointer<VIdiridIviVureVedez> auto_proxy_;

    PreviewPane* pane_ = nullptr;
    SettingsPanel* panel_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QPushButton* reloadButton_ = nullptr;
    QPushButton* aboutButton_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QPushButton* stopButton_ = nullptr;
};
