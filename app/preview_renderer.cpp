#include "preview_renderer.h"

#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <cstdint>

#include "run/report.h"
#include "message_box_reporter.h"

namespace {

// Keeps a render's warnings, in the words a run would print them.
class ProblemReporter : public dozaru::Reporter {
public:
    explicit ProblemReporter(QStringList& problems) : problems_(problems) {}
    void file_warning(const dozaru::FileWarning& warning) override { problems_ << warning_line(warning); }
    void notice(const dozaru::Notice& notice) override { problems_ << notice_line(notice); }
    void print(const std::string&) override {}

private:
    QStringList& problems_;
};

}  // namespace

QList<QImage> PreviewRenderer::imagesOf(const std::shared_ptr<dozaru::ScanPreview>& preview, double* pixelAspect) {
    QList<QImage> images;
    if (pixelAspect) *pixelAspect = 1.0;
    if (!preview) return images;
    // A figure shows the picture with its bar and scale bar, as it will be written.
    const std::vector<dozaru::RgbImage>& shown = preview->figures.empty() ? preview->pictures : preview->figures;
    // The images show the engine's own pixels, without a copy of a large
    // picture; each keeps the preview alive while it lives.
    for (const dozaru::RgbImage& picture : shown) {
        auto* keeper = new std::shared_ptr<dozaru::ScanPreview>(preview);
        images << QImage(
            picture.rgb.data(), int(picture.width), int(picture.height), int(picture.width) * 3, QImage::Format_RGB888,
            [](void* kept) { delete static_cast<std::shared_ptr<dozaru::ScanPreview>*>(kept); }, keeper);
    }
    if (pixelAspect && preview->figures.empty() && !shown.empty()) *pixelAspect = shown.front().pixel_aspect;
    return images;
}

PreviewRenderer::PreviewRenderer(QObject* parent) : QObject(parent) {}

PreviewRenderer::~PreviewRenderer() {
    if (!thread_) return;
    thread_->wait();
    delete thread_;
}

void PreviewRenderer::request(dozaru::OptionList words) {
    if (thread_) {
        waiting_ = std::move(words);
        return;
    }
    start(std::move(words));
}

void PreviewRenderer::start(dozaru::OptionList words) {
    working_.emplace();
    working_->words = std::move(words);
    const std::vector<std::string> folders = folders_;
    // No image is shown larger than the largest screen: a preview keeps that
    // much of each picture, whatever the file holds, and at least 2048 pixels
    // a side (12 MiB), so that the usual scans keep every sample.
    std::uint32_t screen_side = 2048;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QSize size = screen->size() * screen->devicePixelRatio();
        screen_side = std::max<std::uint32_t>(screen_side, std::max(size.width(), size.height()));
    }
    thread_ = QThread::create([this, folders, screen_side] {
        Result& result = *working_;
        ProblemReporter reporter(result.problems);
        // A state of its own: a run may be filling the window's colour table meanwhile.
        dozaru::EngineState state;
        state.color_table_folders = folders;
        try {
            result.preview = dozaru::run_preview(result.words, result.info, reporter, state, screen_side);
            result.images = imagesOf(result.preview, &result.pixelAspect);
        } catch (const std::bad_alloc&) {
            result.preview.reset();
            result.problems << QStringLiteral("Not enough memory for the preview");
        }
    });
    connect(thread_, &QThread::finished, this, &PreviewRenderer::finish);
    thread_->start(QThread::LowPriority);
}

void PreviewRenderer::finish() {
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    Result done = std::move(*working_);
    working_.reset();
    if (waiting_) {
        // A newer request makes this result stale: render that one instead.
        dozaru::OptionList next = std::move(*waiting_);
        waiting_.reset();
        start(std::move(next));
        return;
    }
    result_ = std::move(done);
    emit rendered();
}
