#include "about_dialog.h"

#include "application.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The words of the notice of the libtiff release the program links, kept in
// the pieces the box has always been assembled from: within a paragraph every
// piece after the first begins with a blank, and the second piece of the
// disclaimer ends with one as well.
constexpr const char* copyright_first = "Copyright (c) 1988-1997 Sam Leffler";
constexpr const char* copyright_second = "Copyright (c) 1991-1997 Silicon Graphics, Inc.";
constexpr const char* disclaimer[] = {
    "THE SOFTWARE IS PROVIDED \"AS-IS\" AND WITHOUT WARRANTY OF ANY KIND,",
    " EXPRESS, IMPLIED OR OTHERWISE, INCLUDING WITHOUT LIMITATION, ",
    " ANY WARRANTY OF MERCHANTABILITY OR FITNESS FOR A PARTICULAR PURPOSE.",
};
constexpr const char* liability[] = {
    "IN NO EVENT SHALL SAM LEFFLER OR SILICON GRAPHICS BE LIABLE FOR",
    " ANY SPECIAL, INCIDENTAL, INDIRECT OR CONSEQUENTIAL DAMAGES OF ANY KIND,",
    " OR ANY DAMAGES WHATSOEVER RESULTING FROM LOSS OF USE, DATA OR PROFITS,",
    " WHETHER OR NOT ADVISED OF THE POSSIBILITY OF DAMAGE, AND ON ANY THEORY OF",
    " LIABILITY, ARISING OUT OF OR IN CONNECTION WITH THE USE OR PERFORMANCE",
    " OF THIS SOFTWARE.",
};

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Dozaru"));

    auto* icon = new QLabel(this);
    const QIcon windowIcon = parent ? parent->windowIcon() : QApplication::windowIcon();
    icon->setPixmap(windowIcon.pixmap(32, 32));
    icon->setFixedSize(32, 32);

    auto* programHeading = new QLabel(QStringLiteral("Program:"), this);
    auto* programLines = new QLabel(QStringLiteral("Dozaru version " DOZARU_VERSION "\nCopyright (c) The Dozaru developers"), this);
    auto* thanks = new QLabel(QStringLiteral("Thanks to Sam Leffler and Silicon Graphics for libtiff."), this);
    auto* libtiffHeading = new QLabel(QStringLiteral("libtiff:"), this);

    noticeEdit_ = new QPlainTextEdit(this);
    noticeEdit_->setObjectName(QStringLiteral("notice"));
    noticeEdit_->setReadOnly(true);
    noticeEdit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    noticeEdit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    noticeEdit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    noticeEdit_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    noticeEdit_->setMinimumSize(320, 80);

    // OK comes first, so it is the default button and takes the focus;
    // Enter gives Help only while Help has the focus.
    okButton_ = new QPushButton(QStringLiteral("OK"), this);
    okButton_->setDefault(true);
    helpButton_ = new QPushButton(QStringLiteral("&Help"), this);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(okButton_);
    buttons->addWidget(helpButton_);
    buttons->addStretch();

    auto* layout = new QGridLayout(this);
    layout->addWidget(icon, 0, 0, Qt::AlignTop);
    layout->addLayout(buttons, 0, 2, 4, 1);
    layout->addWidget(programHeading, 1, 0, 1, 2);
    layout->addWidget(programLines, 2, 0, 1, 2);
    layout->addWidget(thanks, 3, 0, 1, 2);
    layout->addWidget(libtiffHeading, 4, 0, 1, 3);
    layout->addWidget(noticeEdit_, 5, 0, 1, 3);
    layout->setColumnStretch(1, 1);

    connect(okButton_, &QPushButton::clicked, this, &CAboutDlg::accept);
    connect(helpButton_, &QPushButton::clicked, this, &CAboutDlg::openHomePage);

    notice_text = libtiffNotice();
    noticeEdit_->setPlainText(notice_text);
    okButton_->setFocus();
}

QUrl CAboutDlg::homePage()
{
    const QUrl configured(QStringLiteral(DOZARU_HOME_PAGE));
    // Run from a build tree the installed page is not there yet: the one in
    // the sources stands in, as it does for F1.
    if (configured.isLocalFile() && !QFileInfo(configured.toLocalFile()).isFile())
        return QUrl::fromLocalFile(dozaru::app::default_help_page());
    return configured;
}

QString CAboutDlg::libtiffNotice()
{
    QString text = QString::fromLatin1(copyright_first);
    text += u'\n';
    text += QString::fromLatin1(copyright_second);
    text += QStringLiteral("\n\n");
    for (const char* piece : disclaimer)
        text += QString::fromLatin1(piece);
    text += QStringLiteral("\n\n");
    for (const char* piece : liability)
        text += QString::fromLatin1(piece);
    return text;
}

void CAboutDlg::accept()
{
    notice_text = noticeEdit_->toPlainText();
    QDialog::accept();
}

void CAboutDlg::reject() {}

void CAboutDlg::closeEvent(QCloseEvent* event)
{
    event->ignore();
}

void CAboutDlg::showEvent(QShowEvent* event)
{
    // The first showing places the box over its owner; later showings keep
    // the place it has since.
    QDialog::showEvent(event);
    setAttribute(Qt::WA_Moved, true);
}

void CAboutDlg::openHomePage()
{
    // Handed to the desktop as an address to open, never run as a program;
    // a failure changes nothing in the box.
    QDesktopServices::openUrl(homePage());
}
