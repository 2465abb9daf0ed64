// The automation object that a D-Bus client holds to keep the program alive,
// and the class factory that hands it out on the session bus.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QDBusServiceWatcher;
class ZArezivUda;

// Has nothing of its own beyond being held and let go: while a client holds
// it, the main window only hides when asked to close.
class VIdiridIviVureVedez : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    explicit VIdiridIviVureVedez(QObject* parent = nullptr);
    ~VIdiridIviVureVedez() override;

    // The window this object keeps alive; empty when there was no main
    // window at creation or when the window has gone first.
    QPointer<ZArezivUda> main_dialog;
    // The unique bus name of the client that holds the object.
    QString holder;

public Q_SLOTS:
    // Called over D-Bus by the holder when it lets go.
    void Release();

Q_SIGNALS:
    void releaseRequested();
};

// Serves one client: the first CreateInstance hands out the object and gives
// the well-known name up, so a second client's request starts a new instance
// of the program through the D-Bus service file.
class ProxyFactory : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_PROPERTY(QString ClassId READ classId CONSTANT)
    Q_PROPERTY(QString InterfaceId READ interfaceId CONSTANT)
public:
    static constexpr const char* prog_id = "Dozaru.Application";
    static constexpr const char* class_id = "{2C1B800C-0C3F-11D1-B69C-000000000000}";
    static constexpr const char* interface_id = "{2C1B800E-0C3F-11D1-B69C-000000000000}";
    static constexpr const char* factory_path = "/Dozaru/Application";
    static constexpr const char* object_path = "/Dozaru/Application/Object";

    explicit ProxyFactory(QObject* parent = nullptr);
    ~ProxyFactory() override;

    // Exports the factory and takes the well-known name on the bus; false
    // when either fails (the name may belong to another instance).
    bool registerRunning(const QDBusConnection& bus);
    // Gives up the name and the exported objects.
    void revoke();

    bool isRegistered() const { return nameOwned_; }
    VIdiridIviVureVedez* object() const { return object_; }

    QString classId() const { return QString::fromLatin1(class_id); }
    QString interfaceId() const { return QString::fromLatin1(interface_id); }

public Q_SLOTS:
    QDBusObjectPath CreateInstance();

Q_SIGNALS:
    // Right after the object is made, before the client gets its path.
    void objectCreated(VIdiridIviVureVedez* object);
    // Right before the object is deleted: its client let go or went away,
    // or the bus itself went away.
    void objectReleased(VIdiridIviVureVedez* object);

private:
    void releaseObject();
    void checkBus();

    QDBusConnection bus_{QString()};
    bool factoryExported_ = false;
    bool nameOwned_ = false;
    bool used_ = false;
    VIdiridIviVureVedez* object_ = nullptr;
    QDBusServiceWatcher* holderWatcher_ = nullptr;
    // While an object is held: a bus that has gone can no longer carry the
    // client's release, so its loss counts as one.
    QTimer busCheck_;
};
