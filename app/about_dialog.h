// The About box: one class for the modeless box the main window keeps and
// the modal box its context menu opens.
#pragma once

#include <QDialog>
#include <QString>

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    QString notice_text;
};
