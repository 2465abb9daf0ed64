// The window's picture side: the preview of a run's file with the settings
// shown, made again from memory on a worker and never written; the choosers
// of the file and the channel (a setting: Reload writes the channel shown);
// and the Image Info of the file shown.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "base/records.h"
#include "option_words.h"
#include "preview_renderer.h"

class QComboBox;
class QLabel;
class PreviewView;

class PreviewPane : public QWidget {
    Q_OBJECT
public:
    explicit PreviewPane(QWidget* parent = nullptr);

    PreviewView* view() const { return view_; }
    // The file previewed: empty before the first run that converted one.
    QString file() const;
    // The words it was last rendered with.
    const dozaru::OptionList& words() const { return words_; }
    // Why the preview shows less than it should, from its last render.
    const QString& problem() const { return problem_; }
    bool rendering() const { return renderer_.busy(); }
    const dozaru::app::InfoTexts& infoTexts() const { return infoTexts_; }
    const dozaru::Thumbnail& thumbnail() const { return *thumbnail_; }

    void setColorTableFolders(std::vector<std::string> folders) { renderer_.setColorTableFolders(std::move(folders)); }

    // What a run brought back: its picture and facts when it made one, and
    // the files it converted to choose from, the first chosen. Without such
    // files the run's own picture and facts are shown.
    void adoptRun(std::unique_ptr<dozaru::Thumbnail> thumbnail, const dozaru::ScanInfo& info,
                  const QStringList& converted, bool hasRunPicture);

    enum class Request { no_file, unchanged, started };
    // Makes the preview of the chosen file with the settings, channel and
    // all, unless it shows them already.
    Request render(const dozaru::app::WindowSettings& settings);

    // Lists the channels of the file shown with this one chosen.
    void showChannel(const std::string& chosen);

    void showInfo();
    void updateEnabling();
    QList<QWidget*> tabOrder() const;

signals:
    // Another file was chosen.
    void chosen();
    // Another channel was chosen: its value for WindowSettings::channel.
    void channelChosen(const std::string& channel);
    // A render's result is shown.
    void shown();

private:
    void showRendered();
    void showThumbnail();

    PreviewView* view_ = nullptr;
    QComboBox* fileCombo_ = nullptr;
    QComboBox* channelCombo_ = nullptr;
    QList<QLabel*> infoLabels_;

    PreviewRenderer renderer_;
    dozaru::OptionList words_;
    QString problem_;
    dozaru::app::InfoTexts infoTexts_;
    std::unique_ptr<dozaru::Thumbnail> thumbnail_;
    // The images of the file shown, by name, once a preview has listed them.
    std::vector<std::string> fileChannels_;
    std::string chosenChannel_;
};
