#include "preview_pane.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

#include "controls.h"
#include "message_box_reporter.h"
#include "preview_view.h"

namespace {

// The info labels, two facts a line, with what a screen reader names each
// before the first run.
struct InfoLabel {
    const char* name;
    std::string dozaru::app::InfoTexts::*text;
    const char* caption;
    Qt::TextElideMode elide;
};
constexpr InfoLabel infoLabels[] = {
    {"file_name_label", &dozaru::app::InfoTexts::file_name, "File name", Qt::ElideMiddle},
    {"samples_label", &dozaru::app::InfoTexts::samples, "Number of samples", Qt::ElideRight},
    {"scan_size_label", &dozaru::app::InfoTexts::scan_size, "Scan size", Qt::ElideRight},
    {"double_image_label", &dozaru::app::InfoTexts::double_image, "Double image", Qt::ElideRight},
    {"setpoint_label", &dozaru::app::InfoTexts::setpoint, "Setpoint", Qt::ElideRight},
    {"z_scale_label", &dozaru::app::InfoTexts::z_scale, "Z scale", Qt::ElideRight},
    {"scan_rate_label", &dozaru::app::InfoTexts::scan_rate, "Scan rate", Qt::ElideRight},
    {"note_label", &dozaru::app::InfoTexts::note, "Note", Qt::ElideRight},
};

}  // namespace

PreviewPane::PreviewPane(QWidget* parent)
    : QWidget(parent), thumbnail_(std::make_unique<dozaru::Thumbnail>()) {
    setObjectName(QStringLiteral("preview_pane"));
    view_ = new PreviewView;
    view_->setObjectName(QStringLiteral("preview_view"));
    view_->setAccessibleDescription(QStringLiteral("The chosen file with the settings shown"));
    fileCombo_ = makeCombo("file_combo", QStringLiteral("File previewed"));
    fileCombo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    fileCombo_->setMinimumContentsLength(16);
    fileCombo_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    fileCombo_->setToolTip(QStringLiteral("The files of the last run: the one chosen is previewed"));
    channelCombo_ = makeCombo("channel_combo", QStringLiteral("Channel previewed"));
    channelCombo_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    channelCombo_->setToolTip(
        QStringLiteral("The channel the preview shows and Reload writes, by name for every file; All: every image"));
    auto* chooser = new QHBoxLayout;
    chooser->addWidget(makeCaption("file_label", QStringLiteral("Previe&w:"), fileCombo_));
    chooser->addWidget(fileCombo_, 1);
    chooser->addWidget(makeCaption("channel_label", QStringLiteral("Cha&nnel:"), channelCombo_));
    chooser->addWidget(channelCombo_);

    auto* infoGroup = new QGroupBox(QStringLiteral("Image Info"));
    infoGroup->setObjectName(QStringLiteral("info_group"));
    auto* info = new QGridLayout(infoGroup);
    int place = 0;
    for (const InfoLabel& shown : infoLabels) {
        QLabel* label = makeInfoLabel(shown.name);
        infoLabels_ << label;
        info->addWidget(label, place / 2, place % 2);
        ++place;
    }
    info->setColumnStretch(0, 1);
    info->setColumnStretch(1, 1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(view_, 1);
    column->addLayout(chooser);
    column->addWidget(infoGroup);

    // Before the first run the preview is the colour of the window behind it.
    const QColor face = palette().color(QPalette::Window);
    for (int i = 0; i < dozaru::Thumbnail::side * dozaru::Thumbnail::side; ++i) {
        auto* pixel = &thumbnail_->bytes[static_cast<std::size_t>(i) * dozaru::Thumbnail::bytes_per_pixel];
        pixel[0] = static_cast<std::uint8_t>(face.red());
        pixel[1] = static_cast<std::uint8_t>(face.green());
        pixel[2] = static_cast<std::uint8_t>(face.blue());
        pixel[3] = 0;
    }
    view_->setPlaceholder(QStringLiteral("Drop scan files or folders here, or choose Open..."));

    connect(&renderer_, &PreviewRenderer::rendered, this, &PreviewPane::showRendered);
    connect(fileCombo_, &QComboBox::activated, this, [this] {
        // The channel stays chosen; the new file's own are listed once previewed.
        fileChannels_.clear();
        showChannel(chosenChannel_);
        emit chosen();
    });
    connect(channelCombo_, &QComboBox::activated, this, [this](int index) {
        chosenChannel_ = channelCombo_->itemData(index).toString().toStdString();
        emit channelChosen(chosenChannel_);
    });
}

QString PreviewPane::file() const { return fileCombo_->currentData().toString(); }

QList<QWidget*> PreviewPane::tabOrder() const { return {fileCombo_, channelCombo_}; }

void PreviewPane::updateEnabling() {
    channelCombo_->setEnabled(channelCombo_->count() > 1);
    fileCombo_->setEnabled(fileCombo_->count() > 0);
}

void PreviewPane::adoptRun(std::unique_ptr<dozaru::Thumbnail> thumbnail, const dozaru::ScanInfo& info,
                           const QStringList& converted, bool hasRunPicture) {
    if (thumbnail) {
        thumbnail_ = std::move(thumbnail);
        infoTexts_ = dozaru::app::info_texts(info);
    }
    // The first file converted is shown, with its own facts, once its
    // preview is made again: the file may have changed since.
    words_ = {};
    const QString shown = file();
    fileCombo_->clear();
    for (const QString& path : converted) {
        fileCombo_->addItem(QFileInfo(path).fileName(), path);
        // Files of one name from several folders told apart.
        fileCombo_->setItemData(fileCombo_->count() - 1, path, Qt::ToolTipRole);
    }
    fileCombo_->setCurrentIndex(0);
    if (converted.isEmpty()) {
        // Nothing to make again from memory: the run's own picture and facts.
        fileChannels_.clear();
        showInfo();
        if (hasRunPicture) showThumbnail();
    } else if (file() != shown) {
        fileChannels_.clear();
    }
    showChannel(chosenChannel_);
}

void PreviewPane::showChannel(const std::string& chosen) {
    chosenChannel_ = chosen;
    const std::vector<dozaru::app::ChannelChoice> choices = dozaru::app::channel_choices(fileChannels_, chosen);
    // Filled again only when the list changes, so that an open list stays put.
    bool same = channelCombo_->count() == static_cast<int>(choices.size());
    for (int i = 0; same && i < channelCombo_->count(); ++i) {
        const dozaru::app::ChannelChoice& choice = choices[static_cast<std::size_t>(i)];
        same = channelCombo_->itemText(i) == text_from_8bit(choice.label) &&
               channelCombo_->itemData(i).toString() == QString::fromStdString(choice.value);
    }
    if (!same) {
        channelCombo_->clear();
        for (const dozaru::app::ChannelChoice& choice : choices)
            channelCombo_->addItem(text_from_8bit(choice.label), QString::fromStdString(choice.value));
    }
    channelCombo_->setCurrentIndex(std::max(0, channelCombo_->findData(QString::fromStdString(chosen))));
    updateEnabling();
}

PreviewPane::Request PreviewPane::render(const dozaru::app::WindowSettings& settings) {
    showChannel(settings.channel);
    const QString path = file();
    if (path.isEmpty()) return Request::no_file;
    std::vector<std::string> names{'"' + QFile::encodeName(path).toStdString() + '"'};
    dozaru::OptionList words = dozaru::app::option_words(settings, names);
    if (words.words == words_.words && !renderer_.busy()) return Request::unchanged;
    words_ = words;
    renderer_.request(std::move(words));
    return Request::started;
}

void PreviewPane::showRendered() {
    const std::optional<PreviewRenderer::Result>& result = renderer_.result();
    if (!result) return;
    problem_ = result->problems.value(0);
    if (const std::shared_ptr<dozaru::ScanPreview>& preview = result->preview) {
        if (result->images.isEmpty())
            view_->setPlaceholder(QStringLiteral("Nothing to show"));
        else
            view_->setImages(result->images, result->pixelAspect);
        fileChannels_ = preview->channels;
        showChannel(chosenChannel_);
    } else {
        view_->setPlaceholder(QStringLiteral("No preview:\n") + problem_);
    }
    // The facts of the file shown, never of another one.
    infoTexts_ = dozaru::app::info_texts(result->info);
    showInfo();
    updateEnabling();
    emit shown();
}

void PreviewPane::showThumbnail() {
    const int side = dozaru::Thumbnail::side;
    QImage image(side, side, QImage::Format_RGB32);
    const std::uint8_t* pixel = thumbnail_->bytes.data();
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < side; ++x, pixel += dozaru::Thumbnail::bytes_per_pixel)
            line[x] = qRgb(pixel[0], pixel[1], pixel[2]);
    }
    view_->setImages({image});
}

void PreviewPane::showInfo() {
    for (qsizetype i = 0; i < infoLabels_.size(); ++i) {
        QLabel* label = infoLabels_[i];
        const InfoLabel& shown = infoLabels[i];
        const QString text = text_from_8bit(infoTexts_.*shown.text);
        // Long names and notes are cut to fit; the whole text is in the tooltip.
        const QString fitted = label->fontMetrics().elidedText(text, shown.elide, label->width());
        label->setText(fitted);
        label->setToolTip(fitted != text ? text : QString());
        label->setAccessibleName(text.isEmpty() ? QString::fromLatin1(shown.caption) : text);
    }
}
