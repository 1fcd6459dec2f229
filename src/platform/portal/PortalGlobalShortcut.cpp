// The GlobalShortcuts portal's calls and signals.
#include "platform/portal/PortalGlobalShortcut.h"

#include "base/Log.h"
#include "platform/portal/PortalRequest.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

namespace spulwerk::portal {

// One entry of BindShortcuts' a(sa{sv}): the id and its properties.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

} // namespace spulwerk::portal

Q_DECLARE_METATYPE(spulwerk::portal::PortalShortcut)

namespace spulwerk::portal {

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

namespace {

const QString globalShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
// The one shortcut Spulwerk binds.
const QString stopShortcutId = QStringLiteral("stop-recording");
constexpr int quickAnswerMilliseconds = 10000;

QDBusMessage shortcutsCall(const QString& method) {
    return QDBusMessage::createMethodCall(desktopService, desktopPath, globalShortcutsInterface,
                                          method);
}

std::string failureText(const PortalResponse& answer) {
    if (answer.code == 1)
        return "Das Tastenk\u00fcrzel wurde im Dialog des Systems abgelehnt.";
    std::string why = answer.failure.isEmpty() ? std::string("das Portal lehnte ab")
                                               : answer.failure.toStdString();
    return "Das Tastenk\u00fcrzel lie\u00df sich nicht einrichten: " + why;
}

} // namespace

class PortalGlobalShortcut : public QObject, public GlobalShortcut {
    Q_OBJECT
public:
    explicit PortalGlobalShortcut(QDBusConnection bus = QDBusConnection::sessionBus());
    ~PortalGlobalShortcut() override;

    void registerKeys(const KeyCombination& keys, PressedHandler onPressed,
                      Registered done) override;
    void unregisterKeys() override;

private slots:
    void activated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                   const QVariantMap& options);

private:
    void createSession(uint64_t generation, const KeyCombination& keys);
    void bind(uint64_t generation, const KeyCombination& keys);
    void finish(uint64_t generation, Result<std::string> result);

    QDBusConnection bus_;
    // Each registration's steps carry its number; a step of an ended one does nothing.
    uint64_t generation_ = 0;
    QString sessionPath_; // the registration's session, once created
    bool listening_ = false;
    PressedHandler onPressed_;
    Registered done_;
};

PortalGlobalShortcut::PortalGlobalShortcut(QDBusConnection bus) : bus_(std::move(bus)) {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

PortalGlobalShortcut::~PortalGlobalShortcut() {
    unregisterKeys();
}

void PortalGlobalShortcut::registerKeys(const KeyCombination& keys, PressedHandler onPressed,
                                        Registered done) {
    unregisterKeys();
    const uint64_t generation = ++generation_;
    onPressed_ = std::move(onPressed);
    done_ = std::move(done);
    if (!bus_.isConnected()) {
        QMetaObject::invokeMethod(
            this, [this, generation] { finish(generation, Error{noShortcutServiceMessage}); },
            Qt::QueuedConnection);
        return;
    }
    // Whether the desktop has the service at all: its version property.
    QDBusMessage get = QDBusMessage::createMethodCall(
        desktopService, desktopPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << globalShortcutsInterface << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(get, quickAnswerMilliseconds), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation, keys](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                if (generation != generation_)
                    return;
                if (call->isError()) {
                    Log::write("Capture", "Kein Portal f\u00fcr Tastenk\u00fcrzel: " +
                                              call->error().name().toStdString());
                    finish(generation, Error{noShortcutServiceMessage});
                    return;
                }
                createSession(generation, keys);
            });
}

void PortalGlobalShortcut::createSession(uint64_t generation, const KeyCombination& keys) {
    QDBusMessage call = shortcutsCall(QStringLiteral("CreateSession"));
    const QString token = newToken();
    call << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("session_handle_token"), newToken()}};
    QPointer<PortalGlobalShortcut> self(this);
    PortalRequest::send(
        bus_, call, token, quickAnswerMilliseconds,
        [this, self, bus = bus_, generation, keys](const PortalResponse& answer) {
            const QString created =
                answer.results.value(QStringLiteral("session_handle")).toString();
            if (!self || generation != generation_) {
                // Released while the portal was busy: its session is of no use.
                if (answer.code == 0 && !created.isEmpty())
                    QDBusConnection(bus).asyncCall(QDBusMessage::createMethodCall(
                        desktopService, created, sessionInterface, QStringLiteral("Close")));
                return;
            }
            if (answer.code != 0)
                return finish(generation, Error{failureText(answer)});
            sessionPath_ = created;
            if (sessionPath_.isEmpty())
                return finish(generation, Error{"Das Tastenk\u00fcrzel lie\u00df sich nicht "
                                                "einrichten: das Portal nannte keine Sitzung."});
            // Before the binding: a press may come as soon as the keys are bound.
            listening_ = bus_.connect(
                desktopService, desktopPath, globalShortcutsInterface, QStringLiteral("Activated"),
                this, SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
            bind(generation, keys);
        });
}

void PortalGlobalShortcut::bind(uint64_t generation, const KeyCombination& keys) {
    QList<PortalShortcut> shortcuts{
        {stopShortcutId,
         {{QStringLiteral("description"), QStringLiteral("Aufnahme stoppen")},
          {QStringLiteral("preferred_trigger"), QString::fromStdString(shortcutTrigger(keys))}}}};
    QDBusMessage call = shortcutsCall(QStringLiteral("BindShortcuts"));
    const QString token = newToken();
    call << QVariant::fromValue(QDBusObjectPath(sessionPath_)) << QVariant::fromValue(shortcuts)
         << QString() << QVariantMap{{QStringLiteral("handle_token"), token}};
    // The desktop may ask the user first: no time limit.
    QPointer<PortalGlobalShortcut> self(this);
    PortalRequest::send(
        bus_, call, token, 0, [this, self, generation, keys](const PortalResponse& answer) {
            if (!self || generation != generation_)
                return;
            if (answer.code != 0)
                return finish(generation, Error{failureText(answer)});
            QList<PortalShortcut> bound;
            const QVariant list = answer.results.value(QStringLiteral("shortcuts"));
            // Read only in the shape the interface gives it: another would trip libdbus.
            if (list.canConvert<QDBusArgument>() &&
                list.value<QDBusArgument>().currentSignature() == QStringLiteral("a(sa{sv})"))
                list.value<QDBusArgument>() >> bound;
            for (const PortalShortcut& shortcut : bound) {
                if (shortcut.id != stopShortcutId)
                    continue;
                QString text =
                    shortcut.properties.value(QStringLiteral("trigger_description")).toString();
                return finish(generation,
                              text.isEmpty() ? keyCombinationText(keys) : text.toStdString());
            }
            finish(generation, Error{"Das Tastenk\u00fcrzel lie\u00df sich nicht einrichten: "
                                     "der Desktop hat keine Tasten vergeben."});
        });
}

void PortalGlobalShortcut::finish(uint64_t generation, Result<std::string> result) {
    if (generation != generation_ || !done_)
        return;
    Registered done = std::move(done_);
    done_ = nullptr;
    done(std::move(result));
}

void PortalGlobalShortcut::activated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                     const QVariantMap&) {
    if (session.path() != sessionPath_ || id != stopShortcutId || !onPressed_)
        return;
    PressedHandler pressed = onPressed_; // the handler may unregister the keys
    pressed();
}

void PortalGlobalShortcut::unregisterKeys() {
    ++generation_;
    onPressed_ = nullptr;
    done_ = nullptr;
    if (listening_)
        bus_.disconnect(desktopService, desktopPath, globalShortcutsInterface,
                        QStringLiteral("Activated"), this,
                        SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    listening_ = false;
    if (!sessionPath_.isEmpty())
        bus_.asyncCall(QDBusMessage::createMethodCall(desktopService, sessionPath_,
                                                      sessionInterface, QStringLiteral("Close")));
    sessionPath_.clear();
}

} // namespace spulwerk::portal

namespace spulwerk::portal {

std::unique_ptr<GlobalShortcut> openPortalGlobalShortcut() {
    return std::make_unique<PortalGlobalShortcut>();
}

} // namespace spulwerk::portal

#include "PortalGlobalShortcut.moc"
