// Renders the window's preview on a thread of its own, so that the window
// keeps answering while a large image is made. Requests that come while one
// is in work are folded: only the newest is made next.
#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run/preview.h"
#include "base/records.h"

class QThread;

class PreviewRenderer : public QObject {
    Q_OBJECT
public:
    struct Result {
        dozaru::OptionList words;                    // what was rendered
        std::shared_ptr<dozaru::ScanPreview> preview;  // none when the file could not be made
        dozaru::ScanInfo info;                       // the file's own facts
        QStringList problems;                        // its warnings, as the run would give them
        // imagesOf the preview, made on the worker.
        QList<QImage> images;
        double pixelAspect = 1.0;
    };

    explicit PreviewRenderer(QObject* parent = nullptr);
    // Waits for the render in work.
    ~PreviewRenderer() override;

    // Folders searched for "color.par", as the run's.
    void setColorTableFolders(std::vector<std::string> folders) { folders_ = std::move(folders); }

    // What the window shows of a preview: its figures when it has them,
    // else its pictures, sharing the preview's pixels; and their pixels' aspect.
    static QList<QImage> imagesOf(const std::shared_ptr<dozaru::ScanPreview>& preview, double* pixelAspect = nullptr);

    void request(dozaru::OptionList words);
    bool busy() const { return thread_ != nullptr; }
    // The newest result, once rendered() has come.
    const std::optional<Result>& result() const { return result_; }

signals:
    // On the window's thread, for the newest request only.
    void rendered();

private:
    void start(dozaru::OptionList words);
    void finish();

    std::vector<std::string> folders_;
    QThread* thread_ = nullptr;
    std::optional<dozaru::OptionList> waiting_;
    std::optional<Result> working_;  // written by the thread while it runs
    std::optional<Result> result_;
};
