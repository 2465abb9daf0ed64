// Shows the engine's file warnings in modal boxes over the main window.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "report.h"

// A modal warning box with an OK button, captioned with the application's
// title; returns once the user has closed it.
void show_warning_box(QWidget* parent, const QString& text);

class MessageBoxReporter : public dozaru::Reporter {
public:
    explicit MessageBoxReporter(QWidget* parent) : parent_(parent) {}

    void file_warning(const dozaru::FileWarning& warning) override;

private:
    QPointer<QWidget> parent_;
};

// Texts from files and the engine are 8-bit: UTF-8 when they are valid
// UTF-8, otherwise taken byte for byte as Latin-1, so nothing is lost.
QString text_from_8bit(const std::string& text);
