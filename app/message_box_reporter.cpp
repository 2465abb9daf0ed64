#include "message_box_reporter.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>

#include "text_encoding.h"

void show_warning_box(QWidget* parent, const QString& text) {
    // A drop's wait cursor stays for the whole run, but not over a box that
    // waits for the user's OK.
    const bool waiting = QApplication::overrideCursor() != nullptr;
    if (waiting) QApplication::setOverrideCursor(Qt::ArrowCursor);
    QMessageBox::warning(parent, QCoreApplication::applicationName(), text, QMessageBox::Ok);
    if (waiting) QApplication::restoreOverrideCursor();
}

QString text_from_8bit(const std::string& text) { return QString::fromStdString(dozaru::utf8_from_8bit(text)); }
