#include "preview_view.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

PreviewView::PreviewView(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(QStringLiteral("Preview"));
}

void PreviewView::setImages(const QList<QImage>& images, double pixelAspect) {
    images_ = images;
    pixelAspect_ = std::isfinite(pixelAspect) && pixelAspect > 0.0 ? pixelAspect : 1.0;
    placeholder_.clear();
    composed_ = QPixmap();
    update();
}

void PreviewView::setPlaceholder(const QString& text) {
    images_.clear();
    placeholder_ = text;
    composed_ = QPixmap();
    update();
}

QRect PreviewView::imageArea() const {
    if (images_.isEmpty()) return {};
    // The images' size on the sample, in pixels of the first one's width.
    double width = gap * (images_.size() - 1);
    double height = 0.0;
    for (const QImage& image : images_) {
        width += image.width();
        height = std::max(height, image.height() * pixelAspect_);
    }
    const QRect room = contentsRect().adjusted(4, 4, -4, -4);
    if (width <= 0.0 || height <= 0.0 || room.isEmpty()) return {};
    const double scale = std::min(room.width() / width, room.height() / height);
    const QSize size(std::max(1, int(std::lround(width * scale))), std::max(1, int(std::lround(height * scale))));
    return QRect(room.topLeft() + QPoint((room.width() - size.width()) / 2, (room.height() - size.height()) / 2), size);
}

void PreviewView::resizeEvent(QResizeEvent* event) {
    composed_ = QPixmap();
    QFrame::resizeEvent(event);
}

void PreviewView::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    if (images_.isEmpty()) {
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(contentsRect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, placeholder_);
        return;
    }
    const QRect area = imageArea();
    if (area.isEmpty()) return;
    if (composed_.size() != area.size()) {
        // Made once per size and set of images; every other paint copies it.
        composed_ = QPixmap(area.size());
        composed_.fill(palette().color(QPalette::Window));
        QPainter composer(&composed_);
        double total = gap * (images_.size() - 1);
        for (const QImage& image : images_) total += image.width();
        const double scale = area.width() / total;
        double x = 0.0;
        for (const QImage& image : images_) {
            const double width = image.width() * scale;
            const QRectF target(x, 0.0, width, image.height() * pixelAspect_ * scale);
            composer.setRenderHint(QPainter::SmoothPixmapTransform, scale < 1.0);
            composer.drawImage(target, image);
            x += width + gap * scale;
        }
        ++builds_;
    }
    painter.drawPixmap(area.topLeft(), composed_);
}
