// The accessibility bus and the AT-SPI calls a screen reader makes to read a program's tree.
#include "support/AccessibilityBus.h"

#include "base/HostClock.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace spulwerk::test {
namespace {

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString componentInterface = QStringLiteral("org.a11y.atspi.Component");
constexpr int callTimeoutMs = 5000;
constexpr uint32_t stateActive = 1;
constexpr uint32_t stateEnabled = 8;
constexpr uint32_t stateShowing = 25;
constexpr uint32_t stateVisible = 30;
// Deeper than any widget tree; a guard against a cycle.
constexpr int maximumDepth = 48;

// A session bus for this test only: no service activation (nothing is started on demand),
// everyone may talk to everyone.
const char* const busConfiguration = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

bool hasBit(const QList<uint>& words, uint32_t bit) {
    const qsizetype word = bit / 32;
    return word < words.size() && (words[word] >> (bit % 32)) & 1u;
}

} // namespace

AccessibleSnapshot AccessibleSnapshot::window(const QString& title) const {
    std::vector<AccessibleNode> inside;
    for (const AccessibleNode& node : nodes_)
        if (node.window == title)
            inside.push_back(node);
    return AccessibleSnapshot(std::move(inside));
}

std::vector<AccessibleNode> AccessibleSnapshot::all(const QString& role,
                                                    const QString& name) const {
    std::vector<AccessibleNode> found;
    for (const AccessibleNode& node : nodes_)
        if (node.showing && node.role == role && (name.isEmpty() || node.name == name))
            found.push_back(node);
    return found;
}

std::optional<AccessibleNode> AccessibleSnapshot::find(const QString& role,
                                                       const QString& name) const {
    std::vector<AccessibleNode> found = all(role, name);
    if (found.size() != 1)
        return std::nullopt;
    return found.front();
}

std::optional<AccessibleNode>
AccessibleSnapshot::inRow(const QString& rowLabel, const QString& role, const QString& name) const {
    std::optional<AccessibleNode> heading = find(QStringLiteral("label"), rowLabel);
    if (!heading)
        return std::nullopt;
    const QRect line = heading->extents;
    std::optional<AccessibleNode> nearest;
    for (const AccessibleNode& node : all(role, name)) {
        const int y = node.centre().y();
        if (y < line.top() || y > line.bottom() || node.extents.left() < line.right())
            continue;
        if (!nearest || node.extents.left() < nearest->extents.left())
            nearest = node;
    }
    return nearest;
}

std::optional<AccessibleNode> AccessibleSnapshot::labelStartingWith(const QString& prefix) const {
    for (const AccessibleNode& node : all(QStringLiteral("label")))
        if (node.name.startsWith(prefix))
            return node;
    return std::nullopt;
}

std::string AccessibleSnapshot::describe() const {
    std::string text;
    for (const AccessibleNode& node : nodes_) {
        if (!node.showing)
            continue;
        const QRect& r = node.extents;
        text += node.role.toStdString() + " \"" + node.name.toStdString() + "\" " +
                std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
                std::to_string(r.width()) + "x" + std::to_string(r.height()) + "\n";
    }
    return text;
}

AccessibilityBus::AccessibilityBus() {
    // QtDBus wants an application object for its connections.
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "spulwerk-test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
    }
    char pattern[] = "/tmp/spulwerk-a11y-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("no folder for the accessibility bus");
    folder_ = pattern;
    std::string configuration = busConfiguration;
    configuration.replace(configuration.find("@SOCKET@"), 8, folder_ + "/session");
    std::ofstream(folder_ + "/session.conf") << configuration;
    sessionDaemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + folder_ + "/session.conf",
                                 "--nofork", "--print-address"},
        true);
    sessionAddress_ = sessionDaemon_->readLine(20);
    if (sessionAddress_.empty())
        throw std::runtime_error("the session bus did not start");
    // The desktop's own launcher of the accessibility bus, with accessibility switched on; it
    // tells programs on the session bus where the accessibility bus is.
    launcher_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately",
                                 "--a11y=1"},
        false, std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + sessionAddress_});
    session_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
        QString::fromStdString(sessionAddress_), QStringLiteral("spulwerk-test-session")));
    QString address;
    const double end = hostClockSeconds() + 20;
    while (address.isEmpty() && hostClockSeconds() < end) {
        QDBusMessage reply =
            session_->call(QDBusMessage::createMethodCall(
                               QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                               QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
                           QDBus::Block, callTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage)
            address = reply.arguments().value(0).toString();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (address.isEmpty())
        throw std::runtime_error("the accessibility bus did not start");
    connection_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(address, QStringLiteral("spulwerk-test-a11y")));
    if (!connection_->isConnected())
        throw std::runtime_error("cannot connect to the accessibility bus: " +
                                 connection_->lastError().message().toStdString());
}

AccessibilityBus::~AccessibilityBus() {
    connection_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("spulwerk-test-a11y"));
    session_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("spulwerk-test-session"));
    // The launcher ends its accessibility bus; the registry it started there ends with the
    // session bus.
    launcher_.reset();
    sessionDaemon_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::vector<std::string> AccessibilityBus::programEnvironment() const {
    // Qt finds the accessibility bus through the session bus; an address given directly
    // would bypass that (and Qt 6.4 then never publishes its tree).
    return {"DBUS_SESSION_BUS_ADDRESS=" + sessionAddress_,
            "AT_SPI_BUS_ADDRESS=", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"};
}

void AccessibilityBus::read(const QString& service, const QString& path, int depth,
                            const QString& window, std::vector<AccessibleNode>& into) {
    auto call = [&](const QString& interface, const QString& method,
                    const QList<QVariant>& arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        return connection_->call(message, QDBus::Block, callTimeoutMs);
    };
    AccessibleNode node;
    QDBusMessage role = call(accessibleInterface, QStringLiteral("GetRoleName"));
    if (role.type() != QDBusMessage::ReplyMessage)
        return; // gone meanwhile
    node.role = role.arguments().value(0).toString();
    QDBusMessage name = call(QStringLiteral("org.freedesktop.DBus.Properties"),
                             QStringLiteral("Get"), {accessibleInterface, QStringLiteral("Name")});
    if (name.type() == QDBusMessage::ReplyMessage)
        node.name = name.arguments().value(0).value<QDBusVariant>().variant().toString();
    QDBusMessage state = call(accessibleInterface, QStringLiteral("GetState"));
    if (state.type() == QDBusMessage::ReplyMessage) {
        QList<uint> words;
        state.arguments().value(0).value<QDBusArgument>() >> words;
        node.showing = hasBit(words, stateShowing) && hasBit(words, stateVisible);
        node.enabled = hasBit(words, stateEnabled);
        node.active = hasBit(words, stateActive);
    }
    QDBusMessage extents =
        call(componentInterface, QStringLiteral("GetExtents"), {QVariant::fromValue(uint(0))});
    if (extents.type() == QDBusMessage::ReplyMessage) {
        const QDBusArgument box = extents.arguments().value(0).value<QDBusArgument>();
        int x = 0, y = 0, w = 0, h = 0;
        box.beginStructure();
        box >> x >> y >> w >> h;
        box.endStructure();
        node.extents = QRect(x, y, w, h);
    }
    // The application's children are its top-level windows.
    node.window = depth == 1 ? node.name : window;
    into.push_back(node);
    if (depth >= maximumDepth)
        return;
    QDBusMessage children = call(accessibleInterface, QStringLiteral("GetChildren"));
    if (children.type() != QDBusMessage::ReplyMessage)
        return;
    const QDBusArgument list = children.arguments().value(0).value<QDBusArgument>();
    std::vector<std::pair<QString, QString>> references;
    list.beginArray();
    while (!list.atEnd()) {
        QString childService;
        QDBusObjectPath childPath;
        list.beginStructure();
        list >> childService >> childPath;
        list.endStructure();
        references.emplace_back(childService, childPath.path());
    }
    list.endArray();
    for (const auto& [childService, childPath] : references)
        if (childPath != QLatin1String("/org/a11y/atspi/null"))
            read(childService.isEmpty() ? service : childService, childPath, depth + 1, node.window,
                 into);
}

AccessibleSnapshot AccessibilityBus::snapshot() {
    std::vector<AccessibleNode> nodes;
    QDBusMessage names =
        connection_->call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                         QStringLiteral("/org/freedesktop/DBus"),
                                                         QStringLiteral("org.freedesktop.DBus"),
                                                         QStringLiteral("ListNames")),
                          QDBus::Block, callTimeoutMs);
    const QString self = connection_->baseService();
    const QString root = QStringLiteral("/org/a11y/atspi/accessible/root");
    for (const QString& service : names.arguments().value(0).toStringList()) {
        if (!service.startsWith(QLatin1Char(':')) || service == self)
            continue;
        // Programs only: the registry's desktop lists the programs once more.
        QDBusMessage role =
            connection_->call(QDBusMessage::createMethodCall(service, root, accessibleInterface,
                                                             QStringLiteral("GetRoleName")),
                              QDBus::Block, callTimeoutMs);
        if (role.type() == QDBusMessage::ReplyMessage &&
            role.arguments().value(0).toString() == QLatin1String("application"))
            read(service, root, 0, {}, nodes);
    }
    return AccessibleSnapshot(std::move(nodes));
}

AccessibleSnapshot
AccessibilityBus::waitFor(const std::function<bool(const AccessibleSnapshot&)>& condition,
                          double seconds) {
    const double end = hostClockSeconds() + seconds;
    for (;;) {
        AccessibleSnapshot current = snapshot();
        if (condition(current) || hostClockSeconds() > end)
            return current;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace spulwerk::test
