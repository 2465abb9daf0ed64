// The About box: the libtiff notice, the modeless and the modal box, and the
// Help button.
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "about_dialog.h"
#include "url_catcher.h"

namespace {

// Returns the first child button whose text matches exactly, mnemonic ampersand included (so
// "&Help", not "Help"), or nullptr when none does.
QPushButton* button(CAboutDlg& box, const QString& text)
{
    for (auto* candidate : box.findChildren<QPushButton*>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Turns every run of whitespace, newlines included, into one blank and trims both ends, so "A\n  B
// " becomes "A B"; this lets texts wrapped differently compare equal.
QString simplified(QString text)
{
    return text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" ")).trimmed();
}


}  // namespace

// Each test gets a fresh owner window from init() and loses it in cleanup(), so no box or position
// carries over between tests.
class TestAbout : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void noticeLines();
    void noticeMatchesTheLinkedRelease();
    void noticeEdit();
    void modelessShowHideShow();
    void escapeAndCloseLeaveItOpen();
    void modalRunsUntilOk();
    void helpAsksTheUrlHandler();

private:
    // Parent for every box; set in init(), deleted in cleanup(), or earlier by a test that then
    // sets it to nullptr so cleanup's delete does nothing.
    QDialog* owner_ = nullptr;
};

void TestAbout::init()
{
    owner_ = new QDialog;
    owner_->resize(560, 400);
    owner_->move(300, 200);
    owner_->show();
    // The owner must be on screen before a box is shown, as the position and centring checks
    // measure against its geometry.
    QVERIFY(QTest::qWaitForWindowExposed(owner_));
}

void TestAbout::cleanup()
{
    delete owner_;
    owner_ = nullptr;
}

void TestAbout::noticeLines()
{
    CAboutDlg box(owner_);
    QCOMPARE(box.notice_text, CAboutDlg::libtiffNotice());
    const QStringList lines = box.notice_text.split(u'\n');
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines[0], "Copyright (c) 1988-1997 Sam Leffler");
    QCOMPARE(lines[1], "Copyright (c) 1991-1997 Silicon Graphics, Inc.");
    QVERIFY(lines[2].isEmpty());
    QVERIFY(lines[3].startsWith("THE SOFTWARE IS PROVIDED \"AS-IS\" AND WITHOUT WARRANTY OF ANY KIND, EXPRESS,"));
    QVERIFY(lines[3].endsWith(" FITNESS FOR A PARTICULAR PURPOSE."));
    // The disclaimer's pieces meet with two blanks at one join.
    QVERIFY(lines[3].contains("LIMITATION,  ANY WARRANTY"));
    // count() also counts overlapping matches, so a result of 1 means exactly one double blank and
    // no run of three.
    QCOMPARE(lines[3].count("  "), 1);
    QVERIFY(lines[4].isEmpty());
    QVERIFY(lines[5].startsWith("IN NO EVENT SHALL SAM LEFFLER OR SILICON GRAPHICS BE LIABLE FOR ANY SPECIAL,"));
    QVERIFY(lines[5].endsWith(" ARISING OUT OF OR IN CONNECTION WITH THE USE OR PERFORMANCE OF THIS SOFTWARE."));
    QVERIFY(!lines[5].contains("  "));
    // The permission paragraph is not part of it.
    QVERIFY(!box.notice_text.contains("Permission"));
}

void TestAbout::noticeMatchesTheLinkedRelease()
{
    QFile copyright(QStringLiteral("/usr/share/doc/libtiff6/copyright"));
    // When the file can't be opened the test is skipped rather than failed.
    if (!copyright.open(QIODevice::ReadOnly))
        QSKIP("the libtiff notice is not installed here");
    // The notice's paragraphs are separated by " ." lines in that file.
    const QStringList paragraphs = QString::fromUtf8(copyright.readAll()).split(QRegularExpression("\\n \\.\\n"));
    QString disclaimer, liability;
    // Paragraphs are picked by their opening words; the liability one is cut just after
    // "SOFTWARE." (9 characters), dropping whatever follows it in the file.
    for (const QString& paragraph : paragraphs) {
        const QString text = simplified(paragraph);
        if (text.startsWith("THE SOFTWARE IS PROVIDED"))
            disclaimer = text;
        else if (text.startsWith("IN NO EVENT"))
            liability = text.left(text.indexOf("SOFTWARE.") + 9);
    }
    // Both paragraphs must have been found, or the comparisons below would be against empty text.
    QVERIFY(!disclaimer.isEmpty() && !liability.isEmpty());
    const QStringList lines = CAboutDlg::libtiffNotice().split(u'\n');
    // Both sides are simplified, so the double blank in the disclaimer collapses here and only the
    // words must agree.
    QCOMPARE(simplified(lines[3]), disclaimer);
    QCOMPARE(simplified(lines[5]), liability);
    // readAll() left the position at the end, so the file is rewound before being read again.
    QVERIFY(copyright.seek(0));
    const QString whole = QString::fromUtf8(copyright.readAll());
    QVERIFY(whole.contains("1988-1997 Sam Leffler"));
    QVERIFY(whole.contains("1991-1997 Silicon Graphics, Inc."));
}

void TestAbout::noticeEdit()
{
    CAboutDlg box(owner_);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    auto* edit = box.findChild<QPlainTextEdit*>("notice");
    QVERIFY(edit);
    QCOMPARE(edit->toPlainText(), box.notice_text);
    QVERIFY(edit->isReadOnly());
    QCOMPARE(edit->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QVERIFY(edit->verticalScrollBar()->isVisible());
    // A maximum above zero means the notice is longer than the edit shows.
    QVERIFY(edit->verticalScrollBar()->maximum() > 0);
    edit->setFocus();
    QTest::keyClicks(edit, "typed");
    // Typing into the read-only edit must leave the text unchanged.
    QCOMPARE(edit->toPlainText(), box.notice_text);
    // The focus starts on OK, which is the default button.
    CAboutDlg fresh(owner_);
    fresh.show();
    QVERIFY(QTest::qWaitForWindowActive(&fresh));
    QCOMPARE(fresh.focusWidget(), button(fresh, "OK"));
    QVERIFY(button(fresh, "OK")->isDefault());
}

void TestAbout::modelessShowHideShow()
{
    // Allocated on the heap and owned only through its parent, owner_.
    auto* box = new CAboutDlg(owner_);
    box->hide();
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box));
    const QPoint place = box->pos();
    QTest::mouseClick(button(*box, "OK"), Qt::LeftButton);
    // OK hides the box without destroying it, so the same object is shown again below.
    QVERIFY(box->isHidden());

    owner_->move(40, 60);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box));
    // Moving the owner in between must not move the box: it comes back where it was.
    QCOMPARE(box->pos(), place);
    QCOMPARE(box->findChild<QPlainTextEdit*>("notice")->toPlainText(), CAboutDlg::libtiffNotice());

    // Enter gives OK as well.
    box->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(box));
    QTest::keyClick(box, Qt::Key_Return);
    QVERIFY(box->isHidden());

    // It goes with its owner.
    QPointer<CAboutDlg> watched(box);
    delete owner_;
    owner_ = nullptr;
    // QPointer becomes null once its object is destroyed, which proves the box was deleted
    // together with its owner.
    QVERIFY(watched.isNull());
}

void TestAbout::escapeAndCloseLeaveItOpen()
{
    CAboutDlg box(owner_);
    box.show();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    QTest::keyClick(&box, Qt::Key_Escape);
    QVERIFY(box.isVisible());
    QVERIFY(!box.close());
    QVERIFY(box.isVisible());
    box.reject();
    // Escape, close() and reject() all leave the box open.
    QVERIFY(box.isVisible());
    QCOMPARE(box.findChild<QPlainTextEdit*>("notice")->toPlainText(), CAboutDlg::libtiffNotice());
}

void TestAbout::modalRunsUntilOk()
{
    CAboutDlg box(owner_);
    bool checked = false;
    // The timer fires inside exec()'s own event loop; clicking OK ends that loop with Accepted.
    QTimer::singleShot(100, &box, [&] {
        QCOMPARE(QApplication::activeModalWidget(), &box);
        // Centred over its owner.
        QVERIFY((box.geometry().center() - owner_->geometry().center()).manhattanLength() <= 4);
        QTest::keyClick(&box, Qt::Key_Escape);
        QVERIFY(!box.close());
        QVERIFY(box.isVisible());
        checked = true;
        QTest::mouseClick(button(box, "OK"), Qt::LeftButton);
    });
    QCOMPARE(box.exec(), int(QDialog::Accepted));
    QVERIFY(checked);
}

void TestAbout::helpAsksTheUrlHandler()
{
    const QUrl home = CAboutDlg::homePage();
    QVERIFY(home.isValid());
    UrlCatcher handler;
    // URLs with this scheme go to the catcher's open slot instead of the desktop; unset right
    // after the click.
    QDesktopServices::setUrlHandler(home.scheme(), &handler, "open");
    CAboutDlg box(owner_);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QTest::mouseClick(button(box, "&Help"), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(home.scheme());
    // Exactly one request, for the home page.
    QCOMPARE(handler.urls, QList<QUrl>{home});
    QVERIFY(box.isVisible());
    QCOMPARE(box.findChild<QPlainTextEdit*>("notice")->toPlainText(), CAboutDlg::libtiffNotice());
}

QTEST_MAIN(TestAbout)
#include "test_about.moc"
