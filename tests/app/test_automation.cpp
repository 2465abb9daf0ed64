// The automation object held by a client on the session bus and the closing
// rule, with the program and its client in one process on a private bus.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingReply>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "application.h"
#include "automation_proxy.h"
#include "factory_proxy.h"
#include "main_window.h"

namespace {

const QString prog_id = QString::fromLatin1(ProxyFactory::prog_id);

// A client on a connection of its own, as another program would be.
struct Client {
    explicit Client(const QString& name)
        : name(name), bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name))
    {
    }
    ~Client() { disconnect(); }
    // The connection closes only when no object refers to it any more.
    void disconnect()
    {
        if (!connected)
            return;
        connected = false;
        bus = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(name);
    }
    // Asks without blocking: the program answers from this same event loop.
    QDBusPendingReply<QDBusObjectPath> create()
    {
        FactoryProxy factory(prog_id, QString::fromLatin1(ProxyFactory::factory_path), bus);
        QDBusPendingReply<QDBusObjectPath> reply = factory.CreateInstance();
        if (!QTest::qWaitFor([&] { return reply.isFinished(); }, 10000))
            qWarning("no answer to CreateInstance");
        return reply;
    }
    QDBusPendingReply<> release(const QString& service)
    {
        AutomationProxy object(service, QString::fromLatin1(ProxyFactory::object_path), bus);
        QDBusPendingReply<> reply = object.Release();
        if (!QTest::qWaitFor([&] { return reply.isFinished(); }, 10000))
            qWarning("no answer to Release");
        return reply;
    }

    QString name;
    QDBusConnection bus;
    bool connected = true;
};

// The program's own connection, on which it exports its objects.
QString serverName()
{
    return QDBusConnection::sessionBus().baseService();
}

bool nameOwned(const QString& name)
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
}

}  // namespace

class TestAutomation : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void heldWindowOnlyHides();
    void clientVanishingEndsTheProgram();
    void releaseUnderAModalBoxKeepsTheWindow();
    void onlyTheHolderReleases();
    void userStartEndsThroughTheChecks();
    void busGoneEndsTheProgram();

private:
    void startHeld(Client& client);

    CDozaruApp* app_ = nullptr;
    QSignalSpy* ended_ = nullptr;
};

void TestAutomation::init()
{
    app_ = new CDozaruApp;
    ended_ = new QSignalSpy(app_, &CDozaruApp::ended);
}

void TestAutomation::cleanup()
{
    delete ended_;
    delete app_;
    app_ = nullptr;
    // No registration outlives the program.
    QVERIFY(!nameOwned(prog_id));
}

void TestAutomation::startHeld(Client& client)
{
    QVERIFY(app_->initInstance({"-Embedding"}));
    QVERIFY(!app_->user_control);
    QVERIFY(nameOwned(prog_id));
    ZArezivUda* window = app_->mainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(!window->automationObject());

    auto reply = client.create();
    QVERIFY2(!reply.isError(), qPrintable(reply.error().message()));
    QCOMPARE(reply.value().path(), QString::fromLatin1(ProxyFactory::object_path));
    QVERIFY(window->automationObject());
    QCOMPARE(window->automationObject(), app_->proxy_factory.object());
    QCOMPARE(window->automationObject()->main_dialog.data(), window);
    // Single use: the next client's request goes to a new instance.
    QVERIFY(!nameOwned(prog_id));
    auto second = Client("second").create();
    QVERIFY(second.isError());
}

void TestAutomation::heldWindowOnlyHides()
{
    Client client("client");
    startHeld(client);
    ZArezivUda* window = app_->mainWindow();

    const auto showAgain = [&] {
        window->show();
        window->activateWindow();
        return QTest::qWaitForWindowActive(window);
    };
    // The close box / Alt+F4, Ctrl+Q and Quit hide the window.
    QVERIFY(!window->close());
    QVERIFY(window->isHidden());
    QVERIFY(showAgain());
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(window->isHidden());
    QVERIFY(showAgain());
    QTimer::singleShot(50, window, [] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions())
                if (action->text() == "&Quit") action->trigger();
            menu->close();
        }
    });
    QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, QPoint(300, 160), window->mapToGlobal(QPoint(300, 160)));
    QCoreApplication::sendEvent(window, &menuEvent);
    QVERIFY(window->isHidden());
    // Escape and Enter never close the window.
    QVERIFY(showAgain());
    QTest::keyClick(window, Qt::Key_Escape);
    QTest::keyClick(window, Qt::Key_Return);
    QVERIFY(window->isVisible());
    QVERIFY(!QApplication::activeModalWidget());
    QTest::qWait(100);
    QCOMPARE(ended_->count(), 0);
    QVERIFY(app_->proxy_factory.object());

    // The client lets go: the program ends without anything more.
    auto released = client.release(serverName());
    QVERIFY2(!released.isError(), qPrintable(released.error().message()));
    QTRY_COMPARE(ended_->count(), 1);
    QVERIFY(!app_->proxy_factory.object());
    QVERIFY(app_->user_control);
    QVERIFY(!window->automationObject());
}

void TestAutomation::clientVanishingEndsTheProgram()
{
    Client client("client");
    startHeld(client);
    QVERIFY(!app_->mainWindow()->close());
    // A crashed client: its connection goes away without a release.
    client.disconnect();
    QTRY_COMPARE(ended_->count(), 1);
    QVERIFY(!app_->proxy_factory.object());
    QVERIFY(!app_->mainWindow()->automationObject());
}

void TestAutomation::releaseUnderAModalBoxKeepsTheWindow()
{
    Client client("client");
    startHeld(client);
    ZArezivUda* window = app_->mainWindow();
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Warning, "dozaru", "a message", QMessageBox::Ok, window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QCOMPARE(QApplication::activeModalWidget(), box.data());

    QVERIFY(!client.release(serverName()).isError());
    QTRY_VERIFY(!app_->proxy_factory.object());
    QTest::qWait(100);
    QCOMPARE(ended_->count(), 0);
    QVERIFY(window->isVisible());
    QVERIFY(!window->automationObject());

    // The box closes; the next close request ends the program as usual.
    box->accept();
    QTRY_VERIFY(box.isNull());
    QCOMPARE(ended_->count(), 0);
    window->close();
    QTRY_COMPARE(ended_->count(), 1);
}

void TestAutomation::onlyTheHolderReleases()
{
    Client client("client");
    startHeld(client);
    Client stranger("stranger");
    auto refused = stranger.release(serverName());
    QVERIFY(refused.isError());
    QCOMPARE(refused.error().type(), QDBusError::AccessDenied);
    QTest::qWait(100);
    QVERIFY(app_->proxy_factory.object());
    QCOMPARE(ended_->count(), 0);
    client.disconnect();
    QTRY_COMPARE(ended_->count(), 1);
}

void TestAutomation::userStartEndsThroughTheChecks()
{
    QVERIFY(app_->initInstance({}));
    QVERIFY(app_->user_control);
    QVERIFY(!app_->proxy_factory.isRegistered());
    QVERIFY(!nameOwned(prog_id));
    ZArezivUda* window = app_->mainWindow();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));

    // Enter with a field that fails its check: the message, and the window stays.
    auto* brightness = window->findChild<QLineEdit*>("brightness_edit");
    QVERIFY(brightness);
    brightness->setText("150");
    brightness->setFocus();
    QString message;
    QTimer::singleShot(100, this, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            message = box->text();
            box->accept();
        }
    });
    QTest::keyClick(brightness, Qt::Key_Return);
    QCOMPARE(message, "Please enter an integer between 0 and 100.");
    QVERIFY(window->isVisible());

    // With every field passing, Enter applies the field and keeps the window;
    // Ctrl+Q ends the program.
    brightness->setText("50");
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(brightness, Qt::Key_Return);
    QTest::qWait(100);
    QVERIFY(window->isVisible());
    QCOMPARE(ended_->count(), 0);
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    QTRY_COMPARE(ended_->count(), 1);
}

void TestAutomation::busGoneEndsTheProgram()
{
    // A bus of its own, from the same configuration, that the test can end.
    const QString config = qEnvironmentVariable("DOZARU_TEST_BUS_CONFIG");
    QVERIFY2(!config.isEmpty(), "run through run_on_private_bus.sh");
    QProcess daemon;
    daemon.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"});
    QVERIFY(daemon.waitForStarted());
    QVERIFY(daemon.waitForReadyRead(10000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    {
        const QDBusConnection bus = QDBusConnection::connectToBus(address, "doomed");
        QVERIFY(bus.isConnected());
        CDozaruApp app(bus);
        QSignalSpy ended(&app, &CDozaruApp::ended);
        QVERIFY(app.initInstance({"-Embedding"}));
        {
            const QDBusConnection clientBus = QDBusConnection::connectToBus(address, "doomed-client");
            FactoryProxy factory(prog_id, QString::fromLatin1(ProxyFactory::factory_path), clientBus);
            QDBusPendingReply<QDBusObjectPath> reply = factory.CreateInstance();
            QVERIFY(QTest::qWaitFor([&] { return reply.isFinished(); }, 10000));
            QVERIFY2(!reply.isError(), qPrintable(reply.error().message()));
        }
        QVERIFY(app.mainWindow()->automationObject());
        QVERIFY(!app.mainWindow()->close());
        QVERIFY(app.mainWindow()->isHidden());

        // The session ends under the held program: it ends as if released.
        daemon.kill();
        daemon.waitForFinished();
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
        QVERIFY(!app.proxy_factory.object());
        QVERIFY(!app.mainWindow()->automationObject());
    }
    QDBusConnection::disconnectFromBus("doomed-client");
    QDBusConnection::disconnectFromBus("doomed");
}

QTEST_MAIN(TestAutomation)
#include "test_automation.moc"
