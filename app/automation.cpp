#include "automation.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QTimer>

#include "automation_adaptor.h"
#include "factory_adaptor.h"

VIdiridIviVureVedez::VIdiridIviVureVedez(QObject* parent) : QObject(parent)
{
    new AutomationAdaptor(this);
}

VIdiridIviVureVedez::~VIdiridIviVureVedez() = default;

void VIdiridIviVureVedez::Release()
{
    // Another client could reach the object by its path; only the holder
    // decides when the program may end.
    if (calledFromDBus() && message().service() != holder) {
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Only the client that created the object may release it."));
        return;
    }
    emit releaseRequested();
}

ProxyFactory::ProxyFactory(QObject* parent) : QObject(parent)
{
    new ClassFactoryAdaptor(this);
    busCheck_.setInterval(250);
    connect(&busCheck_, &QTimer::timeout, this, &ProxyFactory::checkBus);
}

ProxyFactory::~ProxyFactory()
{
    // No registration may outlive the program; a client still holding the
    // object sees it vanish with the connection.
    revoke();
    delete object_;
}

bool ProxyFactory::registerRunning(const QDBusConnection& bus)
{
    if (nameOwned_)
        return true;
    if (!bus.isConnected())
        return false;
    bus_ = bus;
    if (!factoryExported_) {
        factoryExported_ = bus_.registerObject(QString::fromLatin1(factory_path), this, QDBusConnection::ExportAdaptors);
        if (!factoryExported_)
            return false;
    }
    nameOwned_ = bus_.registerService(QString::fromLatin1(prog_id));
    return nameOwned_;
}

void ProxyFactory::revoke()
{
    if (nameOwned_) {
        bus_.unregisterService(QString::fromLatin1(prog_id));
        nameOwned_ = false;
    }
    if (factoryExported_) {
        bus_.unregisterObject(QString::fromLatin1(factory_path));
        factoryExported_ = false;
    }
}

QDBusObjectPath ProxyFactory::CreateInstance()
{
    // Single use: a request that was already on its way to this instance
    // when the first client got its object is turned away.
    if (used_) {
        if (calledFromDBus())
            sendErrorReply(QStringLiteral("Dozaru.Application.Error.InUse"),
                           QStringLiteral("This instance already serves a client; ask Dozaru.Application again."));
        return {};
    }
    const QString client = calledFromDBus() ? message().service() : QString();

    auto* object = new VIdiridIviVureVedez;
    object->holder = client;
    if (!bus_.registerObject(QString::fromLatin1(object_path), object, QDBusConnection::ExportAdaptors)) {
        delete object;
        if (calledFromDBus())
            sendErrorReply(QDBusError::Failed, QStringLiteral("The automation object could not be exported."));
        return {};
    }
    used_ = true;
    object_ = object;
    // Queued, so the object is not deleted inside its own D-Bus call.
    connect(object, &VIdiridIviVureVedez::releaseRequested, this, &ProxyFactory::releaseObject, Qt::QueuedConnection);

    if (!client.isEmpty()) {
        holderWatcher_ = new QDBusServiceWatcher(client, bus_, QDBusServiceWatcher::WatchForUnregistration, this);
        connect(holderWatcher_, &QDBusServiceWatcher::serviceUnregistered, this, &ProxyFactory::releaseObject,
                Qt::QueuedConnection);
        // The client may have gone before the watcher was in place; unique
        // names are never reused, so asking once now closes that gap.
        QDBusConnectionInterface* busInterface = bus_.interface();
        if (busInterface && !busInterface->isServiceRegistered(client).value())
            QTimer::singleShot(0, this, &ProxyFactory::releaseObject);
    }

    if (nameOwned_) {
        bus_.unregisterService(QString::fromLatin1(prog_id));
        nameOwned_ = false;
    }
    busCheck_.start();
    emit objectCreated(object);
    return QDBusObjectPath(QString::fromLatin1(object_path));
}

void ProxyFactory::releaseObject()
{
    if (!object_)
        return;
    VIdiridIviVureVedez* object = object_;
    object_ = nullptr;
    busCheck_.stop();
    delete holderWatcher_;
    holderWatcher_ = nullptr;
    bus_.unregisterObject(QString::fromLatin1(object_path));
    emit objectReleased(object);
    delete object;
}

void ProxyFactory::checkBus()
{
    if (object_ && !bus_.isConnected())
        releaseObject();
}
