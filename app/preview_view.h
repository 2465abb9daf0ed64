// The window's picture: one or more images side by side (the pictures of a
// split file, or figures), as large as the space allows, at the physical
// aspect of their pixels. Shrunk smoothly; enlarged pixel by pixel, so that
// the samples stay visible.
#pragma once

#include <QFrame>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QString>

class PreviewView : public QFrame {
    Q_OBJECT
public:
    explicit PreviewView(QWidget* parent = nullptr);

    // pixelAspect: a pixel's height over its width on the sample.
    void setImages(const QList<QImage>& images, double pixelAspect = 1.0);
    // Shown, centred, instead of images.
    void setPlaceholder(const QString& text);

    const QList<QImage>& images() const { return images_; }
    double pixelAspect() const { return pixelAspect_; }
    // Where the images are drawn, within the frame.
    QRect imageArea() const;
    // How often the shown picture was composed from the images.
    int builds() const { return builds_; }

    QSize sizeHint() const override { return {480, 480}; }
    QSize minimumSizeHint() const override { return {200, 200}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static constexpr int gap = 8;

    QList<QImage> images_;
    double pixelAspect_ = 1.0;
    QString placeholder_;
    QPixmap composed_;  // the images at the current size; null until the next paint
    int builds_ = 0;
};
