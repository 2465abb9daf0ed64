// The About box: one class for the modeless box the main window keeps and
// the modal box its context menu opens.
#pragma once

#include <QDialog>
#include <QString>
#include <QUrl>

class QPlainTextEdit;
class QPushButton;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    // The product's home page, a build setting; the Help button hands it
    // to the desktop's URL handler.
    static QUrl homePage();
    // The libtiff notice as the box shows it: the two copyright lines, then
    // the disclaimer and the limitation of liability, each after an empty line.
    static QString libtiffNotice();

    QString notice_text;

public Q_SLOTS:
    void accept() override;
    // Escape and the close button leave the box as it is: only OK ends it.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void openHomePage();

    QPlainTextEdit* noticeEdit_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* helpButton_ = nullptr;
};
