// Start-up: the switch scan, the D-Bus service file, the start without a bus
// and the F1 help.
#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "application.h"
#include "main_window.h"
#include "url_catcher.h"

using dozaru::app::StartSwitch;

namespace {

// Returns an empty string when the file cannot be opened, so a file that was never written fails
// any comparison with expected non-empty text. The bytes are decoded as UTF-8.
QString readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// QVERIFY inside a void helper only returns from this helper. The calling test is already marked
// failed but carries on.
void writeAll(const QString& path, const QByteArray& text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Answers the next modal message box with OK and keeps its text.
struct MessageCatcher : QObject {
    QString caption;
    QString text;
    QString informative;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Counts the boxes answered. Tests compare it with an exact number, so a missing box and a
    // second, unexpected box both show up as failures.
    int seen = 0;

    // Must be called before the code that opens the box. A modal box blocks its caller, so this
    // timer fires inside the box's own event loop. Each call answers one box only.
    void arm()
    {
        QTimer::singleShot(50, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // No modal box yet, so it re-arms and polls every 50 ms until one appears. The timer's
            // context is this object, so polling stops when the catcher is destroyed.
            if (!box) {
                arm();
                return;
            }
            ++seen;
            caption = box->windowTitle();
            text = box->text();
            informative = box->informativeText();
            icon = box->icon();
            // Accepting closes the box and returns control to the code that opened it.
            box->accept();
        });
    }
};


}  // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void switchScan_data();
    void switchScan();

    void serviceFileFresh();
    void serviceFileKeepsUserValues();
    void serviceExecQuoting_data();
    void serviceExecQuoting();
    void serviceFileWriteFails();
    void serviceFilesDir();

    void installLocation_data();
    void installLocation();
    void commandLineNames_data();
    void commandLineNames();
    void answerBeforeWindow_data();
    void answerBeforeWindow();

    void noBusWithSwitchShowsTheMessage();
    void commandLineNamesAreConverted();
    void helpOpensThePage();
    void helpFailureIsReported();
    void cleanupTestCase();

private:
    // Folders made by installLocation_data. Its rows name paths that must still exist when the
    // test rows run, so they are removed only here, after all tests.
    QStringList scratchPaths_;
};

void TestStartup::cleanupTestCase()
{
    for (const QString& path : std::as_const(scratchPaths_))
        QDir(path).removeRecursively();
}

// The rows fix the rules of the scan. The switch is case-sensitive and needs a lead '-' or '/'. It
// matches anywhere, even inside a word or as a prefix. Embedding wins over Automation. Only the
// first match is cut, and the spaces around it stay: "a.001 /Automation b" gives "a.001  b" with
// two spaces.
void TestStartup::switchScan_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<StartSwitch>("found");
    QTest::addColumn<QString>("rest");

    QTest::newRow("none") << "" << StartSwitch::none << "";
    QTest::newRow("dash Embedding") << "-Embedding" << StartSwitch::embedding << "";
    QTest::newRow("slash Embedding") << "/Embedding" << StartSwitch::embedding << "";
    QTest::newRow("dash Automation") << "-Automation" << StartSwitch::automation << "";
    QTest::newRow("slash Automation anywhere") << "a.001 /Automation b" << StartSwitch::automation << "a.001  b";
    QTest::newRow("lower case is no switch") << "-embedding -automation" << StartSwitch::none << "-embedding -automation";
    QTest::newRow("upper case is no switch") << "/EMBEDDING" << StartSwitch::none << "/EMBEDDING";
    QTest::newRow("prefix rule") << "-Embeddingfoo" << StartSwitch::embedding << "foo";
    QTest::newRow("inside a word") << "x-Automation" << StartSwitch::automation << "x";
    // Embedding is chosen although Automation comes first. Only the Embedding word is removed,
    // which leaves "-Automation " with its trailing space.
    QTest::newRow("Embedding first") << "-Automation -Embedding" << StartSwitch::embedding << "-Automation ";
    QTest::newRow("first match cut only") << "-Embedding -Embedding" << StartSwitch::embedding << " -Embedding";
    QTest::newRow("no lead character") << "Embedding Automation" << StartSwitch::none << "Embedding Automation";
    QTest::newRow("other lead character") << "+Embedding \\Automation" << StartSwitch::none << "+Embedding \\Automation";
    QTest::newRow("too short") << "-Embeddin -Automatio" << StartSwitch::none << "-Embeddin -Automatio";
}

void TestStartup::switchScan()
{
    QFETCH(QString, arguments);
    QFETCH(StartSwitch, found);
    QFETCH(QString, rest);
    const auto scan = dozaru::app::find_start_switch(arguments);
    QCOMPARE(scan.found, found);
    QCOMPARE(scan.rest, rest);
}

// The missing folders deep/dbus-1/services are created on the way. The file holds the section, the
// Name and an Exec line that adds -Embedding to the program path.
void TestStartup::serviceFileFresh()
{
    QTemporaryDir scratch;
    const QString dir = scratch.path() + "/deep/dbus-1/services";
    QVERIFY(dozaru::app::write_service_file(dir, "/opt/dozaru/bin/dozaru"));
    QCOMPARE(readAll(dir + "/Dozaru.Application.service"),
             "[D-BUS Service]\nName=Dozaru.Application\nExec=/opt/dozaru/bin/dozaru -Embedding\n");
}

// Comments, other keys and other sections survive. Name is overwritten, the two Exec lines of the
// section become one with the new path, and the Exec in [X-Mine] is left as it was.
void TestStartup::serviceFileKeepsUserValues()
{
    QTemporaryDir scratch;
    const QString file = scratch.path() + "/Dozaru.Application.service";
    writeAll(file,
             "# my own note\n"
             "[D-BUS Service]\n"
             "Name=Something.Else\n"
             "SystemdService=dozaru.service\n"
             "Exec=/old/place/dozaru -Embedding\n"
             "Exec=/older/place/dozaru\n"
             "\n"
             "[X-Mine]\n"
             "Exec=keep me\n");
    QVERIFY(dozaru::app::write_service_file(scratch.path(), "/new/place/dozaru"));
    QCOMPARE(readAll(file),
             "# my own note\n"
             "[D-BUS Service]\n"
             "Name=Dozaru.Application\n"
             "SystemdService=dozaru.service\n"
             "Exec=/new/place/dozaru -Embedding\n"
             "\n"
             "[X-Mine]\n"
             "Exec=keep me\n");

    // A file without the section gets it, after what it had.
    writeAll(file, "# only a comment\n");
    QVERIFY(dozaru::app::write_service_file(scratch.path(), "/p/dozaru"));
    // With no section present, one is appended after a blank line that follows the existing text.
    QCOMPARE(readAll(file), "# only a comment\n\n[D-BUS Service]\nName=Dozaru.Application\nExec=/p/dozaru -Embedding\n");
}

void TestStartup::serviceExecQuoting_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("exec");

    // A path with no special characters is written bare. All the other accepted rows wrap the path
    // in single quotes.
    QTest::newRow("plain") << "/usr/bin/dozaru" << "/usr/bin/dozaru -Embedding";
    QTest::newRow("blank") << "/home/a b/dozaru" << "'/home/a b/dozaru' -Embedding";
    // The single quote closes the quoting, is escaped and reopens it. Written out, the expected
    // text holds two backslashes before that quote.
    QTest::newRow("quote") << "/x/it's/dozaru" << "'/x/it'\\\\''s/dozaru' -Embedding";
    // Inside single quotes these shell characters stay literal, so only the quotes are added.
    QTest::newRow("shell characters") << "/x/$(rm -rf ~);`id`/dozaru" << "'/x/$(rm -rf ~);`id`/dozaru' -Embedding";
    // A backslash in the path is doubled inside the quotes.
    QTest::newRow("backslash") << "/x/a\\b/dozaru" << "'/x/a\\\\b/dozaru' -Embedding";
    QTest::newRow("double quote") << "/x/\"q\"/dozaru" << "'/x/\"q\"/dozaru' -Embedding";
    QTest::newRow("non-ASCII") << QString::fromUtf8("/x/gr\u00fc\u00df/dozaru")
                               << QString::fromUtf8("'/x/gr\u00fc\u00df/dozaru' -Embedding");
    // An empty expected line marks a path that is refused. A line break or a tab gives no Exec
    // line and, in serviceExecQuoting, no file at all.
    QTest::newRow("line break") << "/x/a\nExec=/bin/evil" << "";
    QTest::newRow("tab") << "/x/a\tb" << "";
}

void TestStartup::serviceExecQuoting()
{
    QFETCH(QString, path);
    QFETCH(QString, exec);
    QCOMPARE(dozaru::app::service_exec_line(path), exec);

    QTemporaryDir scratch;
    const bool written = dozaru::app::write_service_file(scratch.path(), path);
    // write_service_file must succeed exactly when service_exec_line gives a line. The whole line,
    // between line breaks, must then appear in the file.
    QCOMPARE(written, !exec.isEmpty());
    if (written)
        QVERIFY(readAll(scratch.path() + "/Dozaru.Application.service").contains("\nExec=" + exec + "\n"));
    else
        QVERIFY(!QFileInfo::exists(scratch.path() + "/Dozaru.Application.service"));
}

void TestStartup::serviceFileWriteFails()
{
    QTemporaryDir scratch;
    // A file where a folder must go: the folders cannot be made.
    writeAll(scratch.path() + "/blocker", "x");
    QVERIFY(!dozaru::app::write_service_file(scratch.path() + "/blocker/dbus-1/services", "/new/dozaru"));

    // A relative program path is never written, and the old file stays.
    const QString file = scratch.path() + "/Dozaru.Application.service";
    const QByteArray old = "[D-BUS Service]\nName=Dozaru.Application\nExec=/old/dozaru -Embedding\n";
    writeAll(file, old);
    QVERIFY(!dozaru::app::write_service_file(scratch.path(), "bin/dozaru"));
    QCOMPARE(readAll(file), QString::fromUtf8(old));
}

// An absolute XDG_DATA_HOME is used as the base. A relative value or an unset variable both fall
// back to .local/share under the home folder. The saved value is put back at the end.
void TestStartup::serviceFilesDir()
{
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/somewhere/data");
    QCOMPARE(dozaru::app::service_files_dir(), "/somewhere/data/dbus-1/services");
    qputenv("XDG_DATA_HOME", "relative/data");
    QCOMPARE(dozaru::app::service_files_dir(), QDir::homePath() + "/.local/share/dbus-1/services");
    qunsetenv("XDG_DATA_HOME");
    QCOMPARE(dozaru::app::service_files_dir(), QDir::homePath() + "/.local/share/dbus-1/services");
    qputenv("XDG_DATA_HOME", saved);
}

// A status of -1 means no early answer, so start-up goes on to the window. A status of 0 means
// print the out text and stop. A status of 2 means report the err text.
void TestStartup::answerBeforeWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // An empty string marks a row that expects no text on that stream.
    const QString window;
    QTest::newRow("no words") << QStringList{} << -1 << window << window;
    QTest::newRow("names and switches")
        << QStringList{"a.001", "/data/scans", "-Embedding", "/Automation", "./-x.001"} << -1 << window << window;
    // Qt's own options are skipped together with the word holding their value, so "offscreen" and
    // "fusion" are not taken as names.
    QTest::newRow("Qt's options with their values")
        << QStringList{"-platform", "offscreen", "--style", "fusion", "-style=fusion", "-reverse", "a.001"} << -1
        << window << window;
    QTest::newRow("version") << QStringList{"a.001", "--version"} << 0 << "dozaru " DOZARU_VERSION "\n" << window;
    QTest::newRow("help wins over a wrong word") << QStringList{"-bogus", "-h"} << 0 << "help" << window;
    const QString unknown = QStringLiteral("dozaru: unrecognized option '%1'\nTry 'dozaru --help' for more information.\n");
    QTest::newRow("unknown option") << QStringList{"a.001", "-zrange=5"} << 2 << window << unknown.arg("-zrange=5");
    QTest::newRow("a switch in the wrong case") << QStringList{"-embedding"} << 2 << window << unknown.arg("-embedding");
    QTest::newRow("single-dash words of other programs")
        << QStringList{"-version"} << 2 << window << unknown.arg("-version");
    QTest::newRow("a lone dash") << QStringList{"-"} << 2 << window << unknown.arg("-");
    QTest::newRow("a value in the word where Qt takes none there")
        << QStringList{"-platform=offscreen"} << 2 << window << unknown.arg("-platform=offscreen");
    // The first -bogus is taken as the value of -platform. Only the second one is reported.
    QTest::newRow("a value taken as the word after a Qt option")
        << QStringList{"-platform", "-bogus", "-bogus"} << 2 << window << unknown.arg("-bogus");
}

void TestStartup::answerBeforeWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const dozaru::app::EarlyAnswer answer = dozaru::app::answer_before_window(arguments);
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.err, err);
    // "help" is a marker rather than the text itself. The help is only checked for its opening
    // words and the four option names it must list.
    if (out == "help") {
        QVERIFY(answer.out.startsWith("Usage: dozaru "));
        for (const char* word : {"-Embedding", "-Automation", "--help", "--version"})
            QVERIFY2(answer.out.contains(QLatin1StringView(word)), word);
    } else {
        QCOMPARE(answer.out, out);
    }
}

void TestStartup::noBusWithSwitchShowsTheMessage()
{
    // The socket path does not exist, so this yields a connection named "no-bus" that is not
    // connected. It stands for a session without a bus.
    const QDBusConnection noBus = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "no-bus");
    QVERIFY(!noBus.isConnected());
    // The two words cover both lead characters and both switches.
    for (const QString word : {"-Embedding", "/Automation"}) {
        CDozaruApp app(noBus);
        MessageCatcher catcher;
        // Armed before initInstance, because the warning box is modal and initInstance does not
        // return until the box is answered.
        catcher.arm();
        QVERIFY(!app.initInstance({word}));
        QCOMPARE(catcher.seen, 1);
        QCOMPARE(catcher.text, QString::fromLatin1(CDozaruApp::no_bus_message));
        QCOMPARE(catcher.caption, QCoreApplication::applicationName());
        QCOMPARE(catcher.icon, QMessageBox::Warning);
        QVERIFY(!app.mainWindow());
        // A failed start leaves no window and registers nothing on the bus.
        QVERIFY(!app.proxy_factory.isRegistered());
    }

    // Without a switch the bus is not needed: the window opens.
    CDozaruApp app(noBus);
    QVERIFY(app.initInstance({}));
    QVERIFY(app.mainWindow() && app.mainWindow()->isVisible());
    // Removes the named connection so later tests do not get it back by name.
    QDBusConnection::disconnectFromBus("no-bus");
}

void TestStartup::commandLineNamesAreConverted()
{
    // Skipped when the real scan folder named at build time is absent.
    if (!QFileInfo(QStringLiteral(DOZARU_REAL_SCANS)).isDir())
        QSKIP("needs the real scan files in " DOZARU_REAL_SCANS);
    QTemporaryDir scratch;
    const QString scan = scratch.path() + "/scan.001";
    QVERIFY(QFile::copy(QStringLiteral(DOZARU_REAL_SCANS "/v5.12-height-amplitude-512.001"), scan));
    // The copy is made readable and writable by its owner, so the conversion can work beside it.
    QFile::setPermissions(scan, QFile::ReadOwner | QFile::WriteOwner);
    // A relative name checks that command-line names are made absolute before the run.
    // lastFileList expects the full path in double quotes.
    const QString relative = QDir::current().relativeFilePath(scan);
    CDozaruApp app;
    // -zrange=5 is an option and does not become a name. The missing file is still passed on and
    // produces the single box counted below.
    QVERIFY(app.initInstance({relative, "-zrange=5", scratch.path() + "/missing.001"}));
    ZArezivUda* window = app.mainWindow();
    QVERIFY(window->isVisible());
    // Converted like a drop, with the window's settings, once it is shown.
    QSignalSpy finished(window, &ZArezivUda::runFinished);
    MessageCatcher catcher;
    catcher.arm();
    // The conversion starts on its own once the window is shown. This waits up to 30 seconds for
    // it to end.
    QVERIFY(finished.wait(30000));
    QCOMPARE(window->lastFileList(), QStringList({'"' + scan + '"', '"' + scratch.path() + "/missing.001\""}));
    QVERIFY(QFile::exists(scan + ".TIF"));
    QCOMPARE(catcher.seen, 1);  // the missing file
    // A program in a build tree leaves the bus's service files alone.
    QVERIFY(!QFileInfo::exists(dozaru::app::service_files_dir() + "/Dozaru.Application.service"));
}

void TestStartup::installLocation_data()
{
    QTest::addColumn<QString>("applicationDir");
    QTest::addColumn<QString>("bindir");
    QTest::addColumn<bool>("installed");
    QTemporaryDir scratch;
    QDir(scratch.path()).mkpath("usr/bin");
    QDir(scratch.path()).mkpath("build/app");
    // prefix is a symbolic link to usr, so prefix/bin reaches the same folder as usr/bin. The row
    // "through a link" relies on this.
    QFile::link(scratch.path() + "/usr", scratch.path() + "/prefix");
    const QString bin = scratch.path() + "/usr/bin";
    QTest::newRow("installed") << bin << bin << true;
    QTest::newRow("trailing separator") << bin + "/" << bin << true;
    QTest::newRow("through a link") << scratch.path() + "/prefix/bin" << bin << true;
    QTest::newRow("build tree") << scratch.path() + "/build/app" << bin << false;
    QTest::newRow("bindir missing") << bin << scratch.path() + "/nowhere/bin" << false;
    QTest::newRow("empty") << "" << "" << false;
    // The QTemporaryDir object dies when this function returns, but the rows are used later. Its
    // folder is therefore kept and removed in cleanupTestCase.
    scratch.setAutoRemove(false);
    scratchPaths_ << scratch.path();
}

void TestStartup::installLocation()
{
    QFETCH(QString, applicationDir);
    QFETCH(QString, bindir);
    QFETCH(bool, installed);
    QCOMPARE(dozaru::app::runs_from_install_location(applicationDir, bindir), installed);
}

// Names are made absolute against the current folder and wrapped in double quotes. A trailing
// slash on a folder is kept. Switches, options and a lone dash are dropped, while a path that
// merely holds "/Automation" deeper down stays a name.
void TestStartup::commandLineNames_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("names");
    const QString here = QDir::currentPath();
    QTest::newRow("none") << QStringList{} << QStringList{};
    QTest::newRow("files and a folder, made absolute")
        << QStringList{"a.001", "/data/scans/", "/tmp/b c.001"}
        << QStringList{'"' + here + "/a.001\"", "\"/data/scans/\"", "\"/tmp/b c.001\""};
    QTest::newRow("switches and options are no names")
        << QStringList{"-Embedding", "/Automation", "-zrange=5", "-", "x.001"} << QStringList{'"' + here + "/x.001\""};
    QTest::newRow("a folder named like a switch, deeper down")
        << QStringList{"/data/Automation/s.001"} << QStringList{"\"/data/Automation/s.001\""};
}

void TestStartup::commandLineNames()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, names);
    QCOMPARE(dozaru::app::command_line_names(arguments), names);
}

void TestStartup::helpOpensThePage()
{
    QTemporaryDir scratch;
    const QString page = scratch.path() + "/index.html";
    writeAll(page, "<html></html>");
    UrlCatcher handler;
    // The desktop's opening of file URLs goes to the catcher, which records the URL instead of
    // launching anything.
    QDesktopServices::setUrlHandler("file", &handler, "open");
    CDozaruApp app;
    app.help_page = page;
    // Pretends a browser exists, so the path through to the desktop is the one under test.
    app.browser_available = [] { return true; };
    QVERIFY(app.initInstance({"-Automation"}));
    app.mainWindow()->activateWindow();
    // The window must be active for the F1 key to reach it.
    QVERIFY(QTest::qWaitForWindowActive(app.mainWindow()));
    QTest::keyClick(app.mainWindow(), Qt::Key_F1);
    // Exactly one URL, the local page, was handed to the desktop.
    QCOMPARE(handler.urls, QList<QUrl>{QUrl::fromLocalFile(page)});
    QDesktopServices::unsetUrlHandler("file");

    // The page the program ships is there to be found.
    QVERIFY(QFileInfo(dozaru::app::default_help_page()).isFile());
}

void TestStartup::helpFailureIsReported()
{
    UrlCatcher handler;
    QDesktopServices::setUrlHandler("file", &handler, "open");
    CDozaruApp app;
    // With a page that does not exist, showHelp opens a warning box and hands nothing to the
    // desktop. The window stays open.
    app.help_page = "/nonexistent/help/index.html";
    QVERIFY(app.initInstance({"-Embedding"}));
    MessageCatcher catcher;
    catcher.arm();
    app.showHelp();
    QCOMPARE(catcher.seen, 1);
    QCOMPARE(catcher.text, "Failed to launch help.");
    QCOMPARE(catcher.caption, QCoreApplication::applicationName());
    QVERIFY(handler.urls.isEmpty());
    QVERIFY(app.mainWindow()->isVisible());

    // A page that is there, and no browser to show it: the box says so and
    // where the page is, and nothing is handed to the desktop.
    QTemporaryDir scratch;
    app.help_page = scratch.path() + "/index.html";
    writeAll(app.help_page, "<html></html>");
    // Now the page exists but no browser is reported, so the failure comes from the browser check,
    // not from the page.
    app.browser_available = [] { return false; };
    catcher.arm();
    app.mainWindow()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(app.mainWindow()));
    QTest::keyClick(app.mainWindow(), Qt::Key_F1);
    // Waits until the count reaches two, rather than assuming the box was answered by the time
    // keyClick returned.
    QTRY_COMPARE(catcher.seen, 2);
    QCOMPARE(catcher.text, "Failed to launch help.");
    // The extra text of the box must name the missing browser and the page's path.
    QVERIFY2(catcher.informative.contains("No web browser") && catcher.informative.contains(app.help_page),
             qPrintable(catcher.informative));
    QVERIFY(handler.urls.isEmpty());
    QDesktopServices::unsetUrlHandler("file");
}

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
