// The stop keys over the GlobalShortcuts portal, on a private session bus: without a portal,
// with one that lacks the interface (as Debian 12's have it), and against a stand-in portal
// that answers as the interface describes, since no portal on these machines binds keys.
#include "platform/portal/PortalGlobalShortcut.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace spulwerk::test {

struct BoundShortcut {
    QString id;
    QVariantMap properties;
};

} // namespace spulwerk::test

Q_DECLARE_METATYPE(spulwerk::test::BoundShortcut)

namespace spulwerk::test {

QDBusArgument& operator<<(QDBusArgument& argument, const BoundShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, BoundShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

namespace {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// The desktop portal's GlobalShortcuts interface as its description reads: each call answers
// with a Request path and then that Request's Response signal.
class StandInPortal : public QDBusVirtualObject {
public:
    bool offersShortcuts = true;
    uint bindResponse = 0;
    QString triggerDescription = QStringLiteral("Strg+Umschalt+Alt+S");
    QList<BoundShortcut> bound;
    QStringList closedSessions;
    QString session;

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        if (message.interface() == QStringLiteral("org.freedesktop.DBus.Properties")) {
            if (offersShortcuts && args.value(0).toString() == shortcutsInterface)
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
            else
                connection.send(message.createErrorReply(
                    QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
                    QStringLiteral("No such interface")));
            return true;
        }
        if (message.interface() == QStringLiteral("org.freedesktop.portal.Session") &&
            member == QStringLiteral("Close")) {
            closedSessions << message.path();
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() != shortcutsInterface)
            return false;
        const QString sender = message.service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
        QVariantMap options = qdbus_cast<QVariantMap>(args.last());
        const QString request = portalPath + QStringLiteral("/request/") + sender +
                                QLatin1Char('/') +
                                options.value(QStringLiteral("handle_token")).toString();
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage response = QDBusMessage::createSignal(
            request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        if (member == QStringLiteral("CreateSession")) {
            session = portalPath + QStringLiteral("/session/") + sender + QLatin1Char('/') +
                      options.value(QStringLiteral("session_handle_token")).toString();
            response << uint(0) << QVariantMap{{QStringLiteral("session_handle"), session}};
        } else if (member == QStringLiteral("BindShortcuts")) {
            args.value(1).value<QDBusArgument>() >> bound;
            QList<BoundShortcut> granted;
            for (const BoundShortcut& shortcut : bound)
                granted.push_back({shortcut.id,
                                   {{QStringLiteral("description"),
                                     shortcut.properties.value(QStringLiteral("description"))},
                                    {QStringLiteral("trigger_description"), triggerDescription}}});
            response << bindResponse
                     << QVariantMap{{QStringLiteral("shortcuts"), QVariant::fromValue(granted)}};
        } else {
            return false;
        }
        connection.send(response);
        return true;
    }

    static void activate(QDBusConnection connection, const QString& session, const QString& id) {
        QDBusMessage signal =
            QDBusMessage::createSignal(portalPath, shortcutsInterface, QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(0)
               << QVariantMap{};
        connection.send(signal);
    }
};

class PortalGlobalShortcutTest : public ::testing::Test {
protected:
    // A private session bus: with the system's activatable services (the installed
    // xdg-desktop-portal starts on the first call, as on the user's desktop), or bare, so that
    // the stand-in can own the portal's name.
    void startBus(bool systemServices) {
        // The bus and the services it starts get folders of their own and no display.
        char pattern[] = "/tmp/spulwerk-portal-keys-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        std::filesystem::create_directories(home / "runtime");
        std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
        std::vector<std::string> command{"dbus-daemon", "--nofork", "--print-address=1"};
        if (systemServices) {
            command.push_back("--session");
        } else {
            const std::string config = (home / "bare-bus.conf").string();
            std::ofstream(config) << "<busconfig><type>session</type>"
                                     "<listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                                     "<policy context=\"default\">"
                                     "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                     "</policy></busconfig>";
            command.push_back("--config-file=" + config);
        }
        bus = std::make_unique<ChildProcess>(
            command, true,
            std::vector<std::string>{"HOME=" + home.string(),
                                     "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                                     "XDG_CONFIG_HOME=" + (home / "config").string(),
                                     "XDG_DATA_HOME=" + (home / "data").string(), "DISPLAY",
                                     "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP"});
        address = bus->readLine(5);
        ASSERT_FALSE(address.empty()) << "no private session bus";
        // Read by QtDBus when the session bus is first asked for.
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        static int argc = 1;
        static char name[] = "spulwerk-portal-shortcut-test";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
        qDBusRegisterMetaType<BoundShortcut>();
        qDBusRegisterMetaType<QList<BoundShortcut>>();
    }
    void TearDown() override {
        shortcut.reset();
        if (portalConnection)
            QDBusConnection::disconnectFromBus(QStringLiteral("stand-in-portal"));
        portalConnection.reset();
        app.reset();
        bus.reset();
        std::error_code ignored;
        if (!home.empty())
            std::filesystem::remove_all(home, ignored);
    }

    void startPortal() {
        portalConnection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            QString::fromStdString(address), QStringLiteral("stand-in-portal")));
        ASSERT_TRUE(
            portalConnection->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        ASSERT_TRUE(
            portalConnection->registerVirtualObject(portalPath, &portal, QDBusConnection::SubPath));
    }

    static bool spinUntil(const std::function<bool()>& done, int milliseconds = 5000) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < milliseconds)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    }

    Result<std::string> registerStopKeys() {
        std::optional<Result<std::string>> answer;
        shortcut->registerKeys(
            stopRecordingKeys, [this] { ++presses; },
            [&answer](Result<std::string> result) { answer = std::move(result); });
        EXPECT_FALSE(answer) << "the answer never comes inside the call";
        EXPECT_TRUE(spinUntil([&] { return answer.has_value(); }));
        return answer.value_or(Error{"keine Antwort"});
    }

    std::unique_ptr<ChildProcess> bus;
    std::filesystem::path home;
    std::string address;
    std::unique_ptr<QCoreApplication> app;
    StandInPortal portal;
    std::unique_ptr<QDBusConnection> portalConnection;
    std::unique_ptr<GlobalShortcut> shortcut;
    int presses = 0;
};

// Debian 12's portals: xdg-desktop-portal starts, but no backend of it offers the interface.
TEST_F(PortalGlobalShortcutTest, TheSystemsPortalsAnswerThatThereAreNoShortcuts) {
    startBus(true);
    shortcut = portal::openPortalGlobalShortcut();
    Result<std::string> none = registerStopKeys();
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message, noShortcutServiceMessage);
}

TEST_F(PortalGlobalShortcutTest, WithoutAPortalOrItsInterfaceThereAreNoShortcuts) {
    startBus(false);
    shortcut = portal::openPortalGlobalShortcut();
    Result<std::string> none = registerStopKeys();
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message, noShortcutServiceMessage);

    portal.offersShortcuts = false;
    startPortal();
    Result<std::string> lacking = registerStopKeys();
    ASSERT_FALSE(lacking.ok());
    EXPECT_EQ(lacking.error().message, noShortcutServiceMessage);
}

TEST_F(PortalGlobalShortcutTest, TheBoundKeysArePressesOfTheirSessionUntilReleased) {
    startBus(false);
    portal.triggerDescription = QStringLiteral("Strg+Alt+Umschalt+S");
    startPortal();
    shortcut = portal::openPortalGlobalShortcut();
    Result<std::string> bound = registerStopKeys();
    ASSERT_TRUE(bound.ok()) << bound.error().message;
    EXPECT_EQ(bound.value(), "Strg+Alt+Umschalt+S") << "the desktop's words for its keys";
    ASSERT_EQ(portal.bound.size(), 1);
    EXPECT_EQ(portal.bound[0].id, QStringLiteral("stop-recording"));
    EXPECT_EQ(portal.bound[0].properties.value(QStringLiteral("preferred_trigger")).toString(),
              QStringLiteral("CTRL+SHIFT+ALT+s"));
    EXPECT_EQ(portal.bound[0].properties.value(QStringLiteral("description")).toString(),
              QStringLiteral("Aufnahme stoppen"));

    StandInPortal::activate(*portalConnection, portal.session, QStringLiteral("stop-recording"));
    EXPECT_TRUE(spinUntil([&] { return presses == 1; }));
    // Another program's session or shortcut is not ours.
    StandInPortal::activate(*portalConnection, portalPath + QStringLiteral("/session/x/y"),
                            QStringLiteral("stop-recording"));
    StandInPortal::activate(*portalConnection, portal.session, QStringLiteral("other"));
    spinUntil([] { return false; }, 200);
    EXPECT_EQ(presses, 1);

    const QString session = portal.session;
    shortcut->unregisterKeys();
    EXPECT_TRUE(spinUntil([&] { return portal.closedSessions.contains(session); }));
    StandInPortal::activate(*portalConnection, session, QStringLiteral("stop-recording"));
    spinUntil([] { return false; }, 200);
    EXPECT_EQ(presses, 1);
}

TEST_F(PortalGlobalShortcutTest, KeysRefusedInTheSystemsDialogAreNoRegistration) {
    startBus(false);
    portal.bindResponse = 1;
    startPortal();
    shortcut = portal::openPortalGlobalShortcut();
    Result<std::string> refused = registerStopKeys();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message,
              "Das Tastenk\u00fcrzel wurde im Dialog des Systems abgelehnt.");
}

} // namespace
} // namespace spulwerk::test
