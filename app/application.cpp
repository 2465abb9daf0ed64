#include "application.h"

#include <QApplication>
#include <QDesktopServices>
#include <QStandardPaths>
#include <QProcess>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSaveFile>
#include <QShortcut>
#include <QTimer>
#include <QUrl>

#include "main_window.h"

namespace dozaru::app {

namespace {

const QString service_section = QStringLiteral("[D-BUS Service]");

// Cuts the first "-word" or "/word" out of the text; false when it is absent.
bool cut_option(QString& text, QLatin1StringView word)
{
    for (qsizetype at = 0; at < text.size(); ++at) {
        if ((text[at] == u'-' || text[at] == u'/') && QStringView(text).mid(at + 1).startsWith(word)) {
            text.remove(at, word.size() + 1);
            return true;
        }
    }
    return false;
}

// The key of a "Key=Value" line, or an empty text for other lines.
QString key_of(const QString& line)
{
    const qsizetype equals = line.indexOf(u'=');
    if (equals <= 0 || line.trimmed().startsWith(u'#'))
        return {};
    return line.left(equals).trimmed();
}

// The words dozaru --help prints; help2man makes the manual page from them.
const char* const usage_text =
    "Usage: dozaru [-Embedding | -Automation] [FILE | FOLDER]...\n"
    "Open the Dozaru window, which converts scan files of a scanning probe\n"
    "microscope into 24-bit RGB TIFF files with the settings it shows.\n"
    "\n"
    "Files and folders reach the window by a drop from a file manager, by Open...\n"
    "(Ctrl+O) or named on this command line; each scan file gets its TIFF as\n"
    "dozaru-convert(1) writes it with the words the window's settings stand for.\n"
    "\n"
    "Options:\n"
    "  FILE, FOLDER           converted once the window shows, as if dropped on it\n"
    "                         (a name that begins with \"-\" is written ./-name)\n"
    "  -Embedding, -Automation  started by the session bus for an automation\n"
    "                         client: offer the D-Bus name Dozaru.Application\n"
    "                         and only hide the window while a client holds it\n"
    "  -h, --help             show this help and start no window\n"
    "  --version              show the version and start no window\n"
    "\n"
    "Qt's own options (-platform NAME, -style NAME, -reverse ...) are passed on to\n"
    "Qt. Any other word that begins with \"-\" is a usage error: exit status 2.\n";

// Qt's options that QApplication takes from the command line, the first
// group followed by a value word; a "--" form counts the same.
bool is_qt_option(QStringView word, bool& takesValue)
{
    static const char* const with_value[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                             "qwindowgeometry", "qwindowtitle", "qwindowicon", "geometry",
                                             "title", "icon", "display", "name", "visual", "style",
                                             "stylesheet", "session"};
    static const char* const alone[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};
    if (word.startsWith(u"--")) word = word.mid(2);
    else word = word.mid(1);
    for (const char* name : with_value) {
        if (word == QLatin1StringView(name)) {
            takesValue = true;
            return true;
        }
    }
    takesValue = false;
    for (const char* name : alone)
        if (word == QLatin1StringView(name)) return true;
    // These three carry their value in the word.
    return word.startsWith(u"style=") || word.startsWith(u"stylesheet=") || word.startsWith(u"qmljsdebugger=");
}

}  // namespace

SwitchScan find_start_switch(const QString& argumentText)
{
    SwitchScan scan{StartSwitch::none, argumentText};
    if (cut_option(scan.rest, QLatin1StringView("Embedding")))
        scan.found = StartSwitch::embedding;
    else if (cut_option(scan.rest, QLatin1StringView("Automation")))
        scan.found = StartSwitch::automation;
    return scan;
}

EarlyAnswer answer_before_window(const QStringList& arguments)
{
    EarlyAnswer answer;
    for (const QString& word : arguments) {
        if (word == u"-h" || word == u"--help") {
            answer.status = 0;
            answer.out = QString::fromLatin1(usage_text);
            return answer;
        }
        if (word == u"--version") {
            answer.status = 0;
            answer.out = QStringLiteral("dozaru " DOZARU_VERSION "\n");
            return answer;
        }
    }
    for (qsizetype at = 0; at < arguments.size(); ++at) {
        const QString& word = arguments[at];
        if (!word.startsWith(u'-') || find_start_switch(word).found != StartSwitch::none)
            continue;
        bool takesValue = false;
        if (is_qt_option(word, takesValue)) {
            if (takesValue) ++at;
            continue;
        }
        answer.status = 2;
        answer.err = QStringLiteral("dozaru: unrecognized option '%1'\nTry 'dozaru --help' for more information.\n").arg(word);
        return answer;
    }
    return answer;
}

QString service_exec_line(const QString& executablePath)
{
    // A line break would end the Exec line early and put the rest of the
    // path into the file as a line of its own.
    for (QChar c : executablePath) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return {};
    }
    // The bus splits Exec like a shell does; anything beyond a plain path
    // goes inside single quotes, each quote in it written as '\''. The key
    // file layer below that reads a backslash as an escape, so each one is
    // doubled on top.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    QString program = executablePath;
    if (!plain.match(program).hasMatch())
        program = u'\'' + program.replace(u'\'', QStringLiteral("'\\''")) + u'\'';
    program.replace(u'\\', QStringLiteral("\\\\"));
    return program + QStringLiteral(" -Embedding");
}

QString service_files_dir()
{
    // A relative XDG_DATA_HOME is invalid and is to be ignored.
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return dataHome + QStringLiteral("/dbus-1/services");
}

bool write_service_file(const QString& directory, const QString& executablePath)
{
    if (!QDir::isAbsolutePath(executablePath))
        return false;
    const QString exec = service_exec_line(executablePath);
    if (exec.isEmpty())
        return false;
    if (!QDir().mkpath(directory))
        return false;

    const QString path = directory + QStringLiteral("/") + QLatin1StringView(ProxyFactory::prog_id) + QStringLiteral(".service");
    QStringList lines;
    QFile existing(path);
    if (existing.exists()) {
        // An unreadable file may hold the user's own entries: leave it be.
        if (!existing.open(QIODevice::ReadOnly))
            return false;
        lines = QString::fromUtf8(existing.readAll()).split(u'\n');
        existing.close();
        while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
            lines.removeLast();
    }

    const QString nameLine = QStringLiteral("Name=") + QLatin1StringView(ProxyFactory::prog_id);
    const QString execLine = QStringLiteral("Exec=") + exec;
    qsizetype section = -1;
    for (qsizetype at = 0; at < lines.size() && section < 0; ++at) {
        if (lines[at].trimmed() == service_section)
            section = at;
    }
    if (section < 0) {
        if (!lines.isEmpty())
            lines << QString();
        lines << service_section << nameLine << execLine;
    } else {
        bool nameWritten = false;
        bool execWritten = false;
        qsizetype at = section + 1;
        while (at < lines.size() && !lines[at].trimmed().startsWith(u'[')) {
            const QString key = key_of(lines[at]);
            bool* written = key == u"Name" ? &nameWritten : key == u"Exec" ? &execWritten : nullptr;
            if (!written) {
                ++at;
                continue;
            }
            // The bus refuses a file with a key twice, so later copies go.
            if (*written) {
                lines.removeAt(at);
                continue;
            }
            lines[at] = key == u"Name" ? nameLine : execLine;
            *written = true;
            ++at;
        }
        if (!execWritten)
            lines.insert(section + 1, execLine);
        if (!nameWritten)
            lines.insert(section + 1, nameLine);
    }

    // Written beside and renamed over, so a failed write keeps the old file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text = (lines.join(u'\n') + u'\n').toUtf8();
    if (file.write(text) != text.size())
        return false;
    return file.commit();
}

bool runs_from_install_location(const QString& applicationDir, const QString& installBindir)
{
    const QString here = QFileInfo(applicationDir).canonicalFilePath();
    return !here.isEmpty() && here == QFileInfo(installBindir).canonicalFilePath();
}

QStringList command_line_names(const QStringList& arguments)
{
    QStringList names;
    for (const QString& argument : arguments) {
        if (argument.isEmpty() || argument.startsWith(u'-'))
            continue;
        if (argument.startsWith(u'/') && find_start_switch(argument.left(argument.indexOf(u'/', 1))).found != StartSwitch::none)
            continue;
        names << u'"' + QFileInfo(argument).absoluteFilePath() + u'"';
    }
    return names;
}

QString default_help_page()
{
    for (const char* page : {DOZARU_HELP_PAGE_INSTALLED, DOZARU_HELP_PAGE_SOURCE}) {
        if (QFileInfo(QString::fromUtf8(page)).isFile())
            return QString::fromUtf8(page);
    }
    return QString::fromUtf8(DOZARU_HELP_PAGE_INSTALLED);
}

bool web_browser_available()
{
    const QString browser = qEnvironmentVariable("BROWSER").section(u':', 0, 0).section(u' ', 0, 0);
    if (!browser.isEmpty() && !QStandardPaths::findExecutable(browser).isEmpty())
        return true;
    const QString mime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (mime.isEmpty())
        return true;
    // The words are fixed; nothing from outside reaches the command.
    QProcess query;
    query.start(mime, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/html")});
    if (!query.waitForFinished(3000)) {
        query.kill();
        query.waitForFinished(1000);
        return true;
    }
    return !query.readAllStandardOutput().trimmed().isEmpty();
}

}  // namespace dozaru::app

using namespace dozaru::app;

CDozaruApp::CDozaruApp(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus)
{
    connect(&proxy_factory, &ProxyFactory::objectCreated, this, &CDozaruApp::attachObject);
    connect(&proxy_factory, &ProxyFactory::objectReleased, this, &CDozaruApp::detachObject);
}

CDozaruApp::~CDozaruApp()
{
    delete mainWindow_;
    proxy_factory.revoke();
}

ZArezivUda* CDozaruApp::mainWindow() const
{
    return mainWindow_;
}

bool CDozaruApp::initInstance(const QStringList& arguments)
{
    const SwitchScan scan = find_start_switch(arguments.join(u' '));
    if (scan.found != StartSwitch::none) {
        // Without a session bus no client could ever reach the program.
        if (!bus_.isConnected()) {
            QMessageBox::warning(nullptr, QCoreApplication::applicationName(), QString::fromLatin1(no_bus_message));
            return false;
        }
        user_control = false;
        // A failed registration is not reported: the program runs, and
        // clients get no object from it.
        proxy_factory.registerRunning(bus_);
    } else if (runs_from_install_location(QCoreApplication::applicationDirPath(),
                                          QString::fromUtf8(DOZARU_INSTALL_BINDIR))) {
        write_service_file(service_files_dir(), QCoreApplication::applicationFilePath());
    }

    auto* window = new ZArezivUda;
    mainWindow_ = window;
    connect(window, &QDialog::finished, this, &CDozaruApp::end);
    auto* help = new QShortcut(QKeySequence::HelpContents, window);
    help->setContext(Qt::WindowShortcut);
    connect(help, &QShortcut::activated, this, &CDozaruApp::showHelp);
    window->show();
    // Converted like a drop once the window is on screen.
    const QStringList names = command_line_names(arguments);
    if (!names.isEmpty())
        QTimer::singleShot(0, window, [window, names] { window->ConvertFiles(names, true); });
    return true;
}

int CDozaruApp::run(const QStringList& arguments)
{
    if (!initInstance(arguments))
        return 0;
    // The window only hides while a client holds the program; the program
    // ends when the window ends, never because no window is visible.
    QApplication::setQuitOnLastWindowClosed(false);
    connect(this, &CDozaruApp::ended, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    const int code = QApplication::exec();
    delete mainWindow_;
    proxy_factory.revoke();
    return code;
}

void CDozaruApp::showHelp()
{
    const QFileInfo page(help_page);
    QString where;
    if (!page.isFile())
        where = QStringLiteral("The help page is not where it should be:\n%1").arg(QDir::toNativeSeparators(help_page));
    else if (!browser_available || !browser_available())
        where = QStringLiteral("No web browser could be started. The help page is at:\n%1")
                    .arg(QDir::toNativeSeparators(page.absoluteFilePath()));
    else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(page.absoluteFilePath())))
        where = QStringLiteral("The help page is at:\n%1").arg(QDir::toNativeSeparators(page.absoluteFilePath()));
    if (where.isEmpty())
        return;
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), QString::fromLatin1(help_failed_message),
                    QMessageBox::Ok, mainWindow_);
    box.setInformativeText(where);
    // The path can be copied from the box.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}

void CDozaruApp::attachObject(VIdiridIviVureVedez* object)
{
    ++live_objects;
    if (!mainWindow_)
        return;
    // Each side forgets the other by itself when that one is deleted.
    object->main_dialog = mainWindow_;
    mainWindow_->setAutomationObject(object);
}

void CDozaruApp::detachObject(VIdiridIviVureVedez* object)
{
    // The object is deleted right after this, and the window forgets it then.
    Q_UNUSED(object);
    if (--live_objects > 0 || user_control)
        return;
    user_control = true;
    if (!mainWindow_) {
        end();
        return;
    }
    // With a modal box open over the window the user is still at work: the
    // window stays, and the next close request ends the program as usual.
    QWidget* modal = QApplication::activeModalWidget();
    if (mainWindow_->isEnabled() && (!modal || modal == mainWindow_))
        mainWindow_->done(QDialog::Rejected);
}

void CDozaruApp::end()
{
    emit ended();
}
