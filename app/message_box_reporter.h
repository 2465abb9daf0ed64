// Modal warning boxes over the main window, and the engine's 8-bit texts as Qt texts.
#pragma once

#include <QString>
#include <QWidget>

#include <string>

#include "run/report.h"

// A modal warning box with an OK button, captioned with the application's
// title; returns once the user has closed it.
void show_warning_box(QWidget* parent, const QString& text);

// Texts from files and the engine are 8-bit: UTF-8 when they are valid
// UTF-8, otherwise taken byte for byte as Latin-1, so nothing is lost.
QString text_from_8bit(const std::string& text);

// A warning or a lesser one as one line, without the text's line end; the
// system's reason, when there is one, in parentheses after it.
QString warning_line(const dozaru::FileWarning& warning);
QString notice_line(const dozaru::Notice& notice);
