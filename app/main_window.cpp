#include "main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

#include "about_dialog.h"
#include "automation.h"
#include "controls.h"
#include "drop_target.h"
#include "message_box_reporter.h"
#include "picture/color_table.h"
#include "preview_pane.h"
#include "preview_view.h"
#include "settings_panel.h"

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

// The outputs of a run by kind, "1 picture, 2 figures"; empty when none.
QString outputCounts(const ConversionRun::Progress& progress) {
    struct Kind {
        dozaru::OutputKind kind;
        const char* one;
        const char* many;
    };
    constexpr Kind kinds[] = {
        {dozaru::OutputKind::picture, "picture", "pictures"},
        {dozaru::OutputKind::heights, "heights file", "heights files"},
        {dozaru::OutputKind::gray16, "16-bit PNG", "16-bit PNGs"},
        {dozaru::OutputKind::figure, "figure", "figures"},
        {dozaru::OutputKind::record, "record", "records"},
    };
    QStringList parts;
    for (const Kind& kind : kinds) {
        const int count = progress.outputs[static_cast<std::size_t>(kind.kind)];
        if (count > 0) parts << QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? kind.one : kind.many));
    }
    return parts.join(QStringLiteral(", "));
}

QString statusText(const ConversionRun::Progress& progress, bool stopped, const std::string& channel) {
    // What was written, by kind; a run that wrote nothing counts its files.
    QString text = outputCounts(progress);
    if (!text.isEmpty())
        text += QStringLiteral(" written");
    else
        text = progress.written == 1 ? QStringLiteral("1 file written")
                                     : QStringLiteral("%1 files written").arg(progress.written);
    text += QStringLiteral(", %1 skipped").arg(progress.skipped);
    // A channel chosen long ago must not pass files over unexplained.
    if (progress.withoutChannel > 0)
        text += QStringLiteral(" (%1 without the channel %2)")
                    .arg(progress.withoutChannel)
                    .arg(QString::fromStdString(channel));
    if (progress.failed > 0) text += QStringLiteral(", %1 not written").arg(progress.failed);
    if (progress.upToDate > 0) text += QStringLiteral(", %1 up to date").arg(progress.upToDate);
    if (stopped) text = QStringLiteral("Stopped: ") + text;
    return text + QLatin1Char('.');
}

}  // namespace

ZArezivUda::ZArezivUda(QWidget* parent)
    // A top-level window rather than a dialog, so that window managers give it
    // a taskbar entry of its own, and one that can be resized and maximized.
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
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

    aboutButton_->setIcon(icon);
    aboutButton_->setIconSize(QSize(32, 32));
    about_box = new CAboutDlg(this);
    about_box->hide();

    engineState_.color_table_folders.clear();
    for (const QString& folder : dozaru::app::color_table_folders())
        engineState_.color_table_folders.push_back(QFile::encodeName(folder).toStdString());
    pane_->setColorTableFolders(engineState_.color_table_folders);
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

    // The size and place of the last session, else one that fits a 1280 x 800 screen.
    QSettings store(DOZARU_SETTINGS);
    if (!restoreGeometry(store.value(settings_group + QStringLiteral("/geometry")).toByteArray()))
        resize(QSize(1040, 700).expandedTo(minimumSizeHint()));
}

ZArezivUda::~ZArezivUda() {
    // The run writes into members of this window until it has ended.
    run_.reset();
}

void ZArezivUda::createControls() {
    pane_ = new PreviewPane(this);
    panel_ = new SettingsPanel(this);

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
    right->addWidget(panel_);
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
    columns->addWidget(pane_, 1);
    columns->addLayout(right, 0);
    auto* whole = new QVBoxLayout(this);
    whole->addLayout(columns, 1);
    whole->addLayout(strip);

    connect(panel_, &SettingsPanel::choiceChanged, this, &ZArezivUda::onChoiceChanged);
    connect(panel_, &SettingsPanel::edited, this, &ZArezivUda::settingEdited);
    connect(pane_, &PreviewPane::chosen, this, &ZArezivUda::renderPreview);
    connect(pane_, &PreviewPane::channelChosen, this, [this](const std::string& channel) {
        // A setting like the others: Reload writes the channel the preview shows.
        panel_->setChannel(channel);
        renderPreview();
    });
    connect(pane_, &PreviewPane::shown, this, &ZArezivUda::previewRendered);
    connect(openButton_, &QPushButton::clicked, this, &ZArezivUda::openFiles);
    connect(reloadButton_, &QPushButton::clicked, this, &ZArezivUda::reload);
    connect(aboutButton_, &QPushButton::clicked, this, &ZArezivUda::showAboutBox);
    connect(stopButton_, &QPushButton::clicked, this, &ZArezivUda::stopRun);
}

void ZArezivUda::setTabOrderByScreen() {
    // The settings top to bottom, then the buttons, the picture's choosers
    // and the run's Stop.
    const QList<QWidget*> order =
        panel_->tabOrder() + QList<QWidget*>{openButton_, reloadButton_, aboutButton_} + pane_->tabOrder() +
        QList<QWidget*>{stopButton_};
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
    panel_->readFields(true);
    saveSettings();
    QSettings(DOZARU_SETTINGS).setValue(settings_group + QStringLiteral("/geometry"), saveGeometry());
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
            panel_->applyField(focusWidget());
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Escape closes boxes, not the program's one window.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool ZArezivUda::readFields() { return panel_->readFields(); }

void ZArezivUda::writeFields() {
    panel_->writeFields();
    pane_->showChannel(settings().channel);
    pane_->showInfo();
}

const dozaru::app::WindowSettings& ZArezivUda::settings() const { return panel_->settings(); }

const dozaru::app::InfoTexts& ZArezivUda::infoTexts() const { return pane_->infoTexts(); }

const dozaru::Thumbnail& ZArezivUda::previewBuffer() const { return pane_->thumbnail(); }

PreviewView* ZArezivUda::previewView() const { return pane_->view(); }

QString ZArezivUda::previewFile() const { return pane_->file(); }

const dozaru::OptionList& ZArezivUda::previewWords() const { return pane_->words(); }

bool ZArezivUda::previewPending() const { return pane_->rendering() || typingPause_.isActive(); }

int ZArezivUda::previewBuilds() const { return pane_->view()->builds(); }

void ZArezivUda::updateEnabling() {
    const bool running = isConverting();
    panel_->updateEnabling();
    pane_->updateEnabling();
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

void ZArezivUda::renderPreview() {
    typingPause_.stop();
    // What the fields hold now; a field that fails its check keeps its last
    // good value and says why beside the picture.
    panel_->readFields(true);
    panel_->showProblems();
    updateEnabling();
    const PreviewPane::Request request = pane_->render(settings());
    showStatus();
    if (request == PreviewPane::Request::unchanged) emit previewShown();
}

void ZArezivUda::previewRendered() {
    updateEnabling();
    showStatus();
    emit previewShown();
}

void ZArezivUda::showStatus() {
    if (isConverting()) return;
    QStringList parts;
    if (!runStatus_.isEmpty()) parts << runStatus_;
    const QString problem = panel_->firstProblem();
    if (!problem.isEmpty())
        parts << problem;
    else if (writtenSettings_ && !previewFile().isEmpty() && *writtenSettings_ != settings())
        parts << QString::fromLatin1(not_written_text);
    if (problem.isEmpty() && !pane_->problem().isEmpty() && !previewFile().isEmpty()) parts << pane_->problem();
    const QString text = parts.join(QStringLiteral("  "));
    statusLabel_->setText(statusLabel_->fontMetrics().elidedText(text, Qt::ElideRight, std::max(statusLabel_->width(), 200)));
    statusLabel_->setToolTip(text);
}

void ZArezivUda::ConvertFiles(const QStringList& names, bool busyCursor) {
    // The engine's state is one per window: one run at a time.
    if (isConverting()) return;
    // A failed check has shown its message; the run goes ahead with the
    // members as they now stand, and the fields show them.
    panel_->takeFields();
    pane_->showInfo();

    dozaru::OptionList options = buildWords(names);
    runChannel_ = settings().channel;
    lastFileList_ = names;
    rememberFolderOf(names);
    startRun(std::move(options), busyCursor);
}

dozaru::OptionList ZArezivUda::buildWords(const QStringList& names) const {
    std::vector<std::string> words;
    words.reserve(static_cast<std::size_t>(names.size()));
    for (const QString& name : names) words.push_back(QFile::encodeName(name).toStdString());
    return dozaru::app::option_words(settings(), words);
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
    std::unique_ptr<dozaru::Thumbnail> thumbnail = run->takeThumbnail();
    hasRunPreview_ = hasRunPreview_ || thumbnail != nullptr;
    pane_->adoptRun(std::move(thumbnail), run->info(), run->converted(), hasRunPreview_);
    const QList<dozaru::FileWarning> warnings = run->warnings();
    run.reset();
    writtenSettings_ = settings();

    progressBar_->hide();
    stopButton_->hide();
    runStatus_ = statusText(progress, stopped, runChannel_);
    unsetCursor();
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
    const QString folderKey = settings_group + QStringLiteral("/openFolder");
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
        QSettings(DOZARU_SETTINGS).setValue(settings_group + QStringLiteral("/openFolder"), folder);
}

void ZArezivUda::loadSettings() {
    QSettings store(DOZARU_SETTINGS);
    store.beginGroup(settings_group);
    panel_->load(store);
}

void ZArezivUda::saveSettings() const {
    QSettings store(DOZARU_SETTINGS);
    store.beginGroup(settings_group);
    panel_->save(store);
}

void ZArezivUda::resetSettings() {
    QSettings(DOZARU_SETTINGS).remove(settings_group);
    panel_->reset();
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
