#include "message_box_reporter.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QStringDecoder>

void show_warning_box(QWidget* parent, const QString& text) {
    // A drop's wait cursor stays for the whole run, but not over a box that
    // waits for the user's OK.
    const bool waiting = QApplication::overrideCursor() != nullptr;
    if (waiting) QApplication::setOverrideCursor(Qt::ArrowCursor);
    QMessageBox::warning(parent, QCoreApplication::applicationName(), text, QMessageBox::Ok);
    if (waiting) QApplication::restoreOverrideCursor();
}

QString text_from_8bit(const std::string& text) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (!utf8.hasError()) return decoded;
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}
