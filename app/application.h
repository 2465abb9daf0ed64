// The application: start-up switches, the D-Bus service file, the main
// window's run and the end of the program once no client holds it.
#pragma once

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "automation.h"

class ZArezivUda;

namespace dozaru::app {

enum class StartSwitch { none, embedding, automation };

struct SwitchScan {
    StartSwitch found = StartSwitch::none;
    // The argument text with the switch (its lead character and word) cut out.
    QString rest;
};

// Looks for "Embedding", then "Automation", after a "-" or "/" anywhere in
// the text. Case-sensitive; only the switch word's length is compared, so
// a longer word that begins with it counts too. The first match is cut out.
SwitchScan find_start_switch(const QString& argumentText);

// The text of a service file's Exec value that starts the program at
// `executablePath` with the switch; empty when the path cannot be written
// into a one-line key file at all (a line break or other control character).
QString service_exec_line(const QString& executablePath);

// $XDG_DATA_HOME/dbus-1/services, or ~/.local/share/dbus-1/services when
// the variable is unset or not absolute.
QString service_files_dir();

// Writes or refreshes `Dozaru.Application.service` in `directory` so the
// bus can start this program on a client's request. Name and Exec are always
// written; every other line of an existing file (keys a user added, comments)
// is kept. Returns false when anything could not be read or written; the
// file is then left as it was.
bool write_service_file(const QString& directory, const QString& executablePath);

// True when the program runs from the folder it is installed to. Only such a
// program writes the service file: one in a build tree would leave the bus
// pointing at a program that may be rebuilt, moved or deleted.
bool runs_from_install_location(const QString& applicationDir, const QString& installBindir);

// The files and folders named on the command line, quoted like the names of
// a drop and made absolute. Words that begin with "-" (the switches and any
// other option) and the switch words after "/" are no names.
QStringList command_line_names(const QStringList& arguments);

// The help page: the installed copy, else the one beside the sources of a
// build tree.
QString default_help_page();

// Whether the desktop has a program to show a web page with: $BROWSER, or
// the handler that xdg-open would start for HTML. True when that cannot be
// told (no xdg-mime): opening then says for itself whether it worked.
bool web_browser_available();

// What the command line asks before any window or display exists: --help
// and --version are printed, and an unrecognized option is refused as
// dozaru-convert refuses one. Accepted are the names (words not starting
// with "-"), the start switches, and Qt's own options (with their values)
// that QApplication takes away. A status below 0 means: start the window.
struct EarlyAnswer {
    int status = -1;
    QString out;
    QString err;
};
EarlyAnswer answer_before_window(const QStringList& arguments);

}  // namespace dozaru::app

class CDozaruApp : public QObject {
    Q_OBJECT
public:
    static constexpr const char* no_bus_message =
        "OLE initialization failed.  Make sure that the OLE libraries are the correct version.";
    static constexpr const char* help_failed_message = "Failed to launch help.";

    explicit CDozaruApp(const QDBusConnection& bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~CDozaruApp() override;

    // Start-up up to the shown main window, whose first run converts the
    // names on the command line. False when the program must end at once: a
    // start with a switch and no session bus, after the message.
    bool initInstance(const QStringList& arguments);
    // initInstance, then events until the main window ends.
    int run(const QStringList& arguments);

    ZArezivUda* mainWindow() const;
    // Opens the help page with the desktop's handler; says so when it fails.
    void showHelp();

    ProxyFactory proxy_factory;
    // True when the user started the program and decides when it ends.
    bool user_control = true;
    int live_objects = 0;
    QString help_page = dozaru::app::default_help_page();
    // Asked before the page is handed to the desktop, which would report
    // success and show nothing when no browser is installed.
    std::function<bool()> browser_available = dozaru::app::web_browser_available;

Q_SIGNALS:
    // The main window has ended (or, with no window, the last object went).
    void ended();

private:
    void attachObject(VIdiridIviVureVedez* object);
    void detachObject(VIdiridIviVureVedez* object);
    void end();

    QDBusConnection bus_;
    QPointer<ZArezivUda> mainWindow_;
};
