#include "message_box_reporter.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>

#include "base/text_encoding.h"

void show_warning_box(QWidget* parent, const QString& text) {
    // A drop's wait cursor stays for the whole run, but not over a box that
    // waits for the user's OK.
    const bool waiting = QApplication::overrideCursor() != nullptr;
    if (waiting) QApplication::setOverrideCursor(Qt::ArrowCursor);
    QMessageBox::warning(parent, QCoreApplication::applicationName(), text, QMessageBox::Ok);
    if (waiting) QApplication::restoreOverrideCursor();
}

QString text_from_8bit(const std::string& text) { return QString::fromStdString(dozaru::utf8_from_8bit(text)); }

namespace {

QString one_line(const std::string& text, const std::string& reason) {
    QString line = text_from_8bit(text);
    // The texts end with a line feed, which a box would show as an empty line.
    if (line.endsWith(QLatin1Char('\n'))) line.chop(1);
    if (!reason.empty()) line += QStringLiteral(" (%1)").arg(text_from_8bit(reason));
    return line;
}

}  // namespace

QString warning_line(const dozaru::FileWarning& warning) {
    return one_line(dozaru::file_warning_text(warning), warning.reason);
}

QString notice_line(const dozaru::Notice& notice) { return one_line(dozaru::notice_text(notice), {}); }
