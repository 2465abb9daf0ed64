// The real program on a private session bus: started by the bus through the
// service file, one instance per client, ending when its client lets go or
// goes away; and the start without a switch from a build tree, which leaves
// the service file alone.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include "application.h"
#include "automation_proxy.h"
#include "factory_proxy.h"

namespace {

const QString prog_id = QString::fromLatin1(ProxyFactory::prog_id);
const QString executable = QStringLiteral(DOZARU_EXECUTABLE);

bool running(uint pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // A zombie has ended; only its parent has not looked yet.
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) != "Z";
}

struct Instance {
    QString service;
    uint pid = 0;
};

QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

class TestAutomationProcess : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void eachClientGetsItsOwnInstance();
    void buildTreeProgramLeavesTheServiceFile();

private:
    Instance create(const QString& connection);

    QList<uint> started_;
};

void TestAutomationProcess::initTestCase()
{
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    QVERIFY(dozaru::app::write_service_file(dozaru::app::service_files_dir(), executable));
    // The bus notices new service files by itself, but only after a moment.
    const QDBusMessage reload = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReloadConfig"));
    QCOMPARE(reload.type(), QDBusMessage::ReplyMessage);
}

void TestAutomationProcess::cleanup()
{
    // Nothing may outlive the test, whatever failed above.
    for (uint pid : std::as_const(started_)) {
        if (running(pid)) {
            ::kill(pid_t(pid), SIGKILL);
            QFAIL(qPrintable(QStringLiteral("process %1 was still running").arg(pid)));
        }
    }
    started_.clear();
}

Instance TestAutomationProcess::create(const QString& connection)
{
    const QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection);
    FactoryProxy factory(prog_id, QString::fromLatin1(ProxyFactory::factory_path), bus);
    QDBusPendingReply<QDBusObjectPath> reply = factory.CreateInstance();
    reply.waitForFinished();
    if (reply.isError()) {
        qWarning("CreateInstance: %s", qPrintable(reply.error().message()));
        return {};
    }
    Instance instance;
    instance.service = reply.reply().service();
    instance.pid = bus.interface()->servicePid(instance.service).value();
    started_ << instance.pid;
    if (reply.value().path() != QString::fromLatin1(ProxyFactory::object_path))
        qWarning("unexpected object path %s", qPrintable(reply.value().path()));
    return instance;
}

void TestAutomationProcess::eachClientGetsItsOwnInstance()
{
    // Every QDBusConnection object keeps its connection open, so the
    // clients' connections are only named here and looked up where used.
    const auto client = [](const char* name) { return QDBusConnection(QString::fromLatin1(name)); };
    const QString objectPath = QString::fromLatin1(ProxyFactory::object_path);
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();

    const Instance one = create("first");
    QVERIFY(one.pid != 0);
    QVERIFY(running(one.pid));
    // The holder's instance gave the name up; the identifiers are readable.
    QVERIFY(!bus->isServiceRegistered(prog_id).value());
    {
        FactoryProxy factory(one.service, QString::fromLatin1(ProxyFactory::factory_path), client("first"));
        QCOMPARE(factory.classId(), "{2C1B800C-0C3F-11D1-B69C-000000000000}");
        QCOMPARE(factory.interfaceId(), "{2C1B800E-0C3F-11D1-B69C-000000000000}");
    }
    const QDBusMessage introspection = client("first").call(
        QDBusMessage::createMethodCall(one.service, objectPath, "org.freedesktop.DBus.Introspectable", "Introspect"));
    const QString xml = introspection.arguments().value(0).toString();
    QVERIFY(xml.contains("Dozaru.Application.Automation"));
    QVERIFY(xml.contains("{2C1B800E-0C3F-11D1-B69C-000000000000}"));

    const Instance two = create("second");
    QVERIFY(two.pid != 0);
    QVERIFY(two.pid != one.pid);
    QVERIFY(two.service != one.service);

    // Only the holder may let go.
    {
        AutomationProxy oneFromSecond(one.service, objectPath, client("second"));
        QDBusPendingReply<> refused = oneFromSecond.Release();
        refused.waitForFinished();
        QCOMPARE(refused.error().type(), QDBusError::AccessDenied);
    }
    QTest::qWait(200);
    QVERIFY(running(one.pid));

    // The first client lets go; its instance ends, the other lives on.
    {
        AutomationProxy oneObject(one.service, objectPath, client("first"));
        QDBusPendingReply<> released = oneObject.Release();
        released.waitForFinished();
        QVERIFY2(!released.isError(), qPrintable(released.error().message()));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!running(one.pid), 10000);
    QVERIFY(running(two.pid));

    // The second client dies without letting go; its instance ends too.
    QDBusConnection::disconnectFromBus("second");
    QTRY_VERIFY_WITH_TIMEOUT(!running(two.pid), 10000);
    QDBusConnection::disconnectFromBus("first");
}

void TestAutomationProcess::buildTreeProgramLeavesTheServiceFile()
{
    // Only the installed program writes the service file; one in a build
    // tree must not point the bus at itself.
    QTemporaryDir data;
    const QString services = data.path() + "/dbus-1/services";
    const QString file = services + "/Dozaru.Application.service";
    QVERIFY(QDir().mkpath(services));
    const QByteArray old = "[D-BUS Service]\nName=Dozaru.Application\nExec=/usr/bin/dozaru -Embedding\n";
    {
        QFile installed(file);
        QVERIFY(installed.open(QIODevice::WriteOnly));
        installed.write(old);
    }

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", data.path());
    program.setProcessEnvironment(environment);
    program.start(executable, {"some.001"});
    QVERIFY(program.waitForStarted());
    started_ << uint(program.processId());
    QTest::qWait(1000);
    QCOMPARE(program.state(), QProcess::Running);
    QCOMPARE(readAll(file), QString::fromUtf8(old));
    // Without a switch the program serves no client.
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(prog_id).value());

    program.terminate();
    if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished();
    }
}

QTEST_GUILESS_MAIN(TestAutomationProcess)
#include "test_automation_process.moc"
