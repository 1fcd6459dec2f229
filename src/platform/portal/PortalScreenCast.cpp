// The conversation with the ScreenCast portal, from CreateSession to the PipeWire remote, and
// the session it leaves open until the recording is done.
#include "platform/portal/PortalScreenCast.h"

#include "base/Log.h"
#include "platform/portal/PortalRequest.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include <fcntl.h>
#include <unistd.h>

namespace spulwerk::portal {

namespace {

constexpr int quickAnswerMilliseconds = 10'000; // CreateSession, SelectSources
constexpr const char* noPortalMessage =
    "Kein Desktop-Portal erreichbar: Bildschirmaufnahmen unter Wayland gehen über "
    "xdg-desktop-portal. Bitte das Paket „xdg-desktop-portal“ und das Portal des Desktops "
    "installieren („xdg-desktop-portal-gnome“, „xdg-desktop-portal-kde“ oder "
    "„xdg-desktop-portal-wlr“) und neu anmelden.";
constexpr const char* noScreenCastMessage =
    "Das Desktop-Portal dieses Systems bietet keine Bildschirmfreigabe an (ScreenCast fehlt). "
    "Das Portal des Desktops installieren („xdg-desktop-portal-gnome“, "
    "„xdg-desktop-portal-kde“ oder „xdg-desktop-portal-wlr“).";

QDBusMessage screenCastCall(const QString& method) {
    return QDBusMessage::createMethodCall(desktopService, desktopPath, screenCastInterface, method);
}

std::string portalFailure(const QString& step, const PortalResponse& response) {
    if (!response.failure.isEmpty())
        return "Die Bildschirmfreigabe ist fehlgeschlagen (" + step.toStdString() +
               "): " + response.failure.toStdString();
    return "Die Bildschirmfreigabe ist fehlgeschlagen (" + step.toStdString() +
           "): das Portal hat abgelehnt.";
}

// The session's Close: the desktop stops the stream and takes down its indicator.
class PortalSessionHandle {
public:
    PortalSessionHandle(QDBusConnection bus, QString path)
        : bus_(std::move(bus)), path_(std::move(path)) {}
    ~PortalSessionHandle() { close(); }
    PortalSessionHandle(const PortalSessionHandle&) = delete;
    PortalSessionHandle& operator=(const PortalSessionHandle&) = delete;
    void close() {
        if (closed_)
            return;
        closed_ = true;
        bus_.asyncCall(QDBusMessage::createMethodCall(desktopService, path_, sessionInterface,
                                                      QStringLiteral("Close")));
    }

private:
    QDBusConnection bus_;
    QString path_;
    bool closed_ = false;
};

class PortalSession final : public ScreenCastSession {
public:
    PortalSession(QDBusConnection bus, QString path, std::unique_ptr<PortalSessionHandle> handle,
                  StreamServices stream, int width, int height, ScreenCastSourceType type,
                  ScreenCastCursor cursor, std::string token)
        : handle_(std::move(handle)), stream_(std::move(stream)), width_(width), height_(height),
          type_(type), cursor_(cursor), token_(std::move(token)) {
        closed_ = std::make_unique<PortalSessionClosed>(std::move(bus), std::move(path), [this] {
            Log::write("Capture", "Bildschirmfreigabe: der Desktop hat die Sitzung beendet");
            if (stream_.ended)
                stream_.ended(Error{"Der Desktop hat die Bildschirmfreigabe beendet."});
        });
    }
    ~PortalSession() override { close(); }

    int width() const override { return width_; }
    int height() const override { return height_; }
    ScreenCastSourceType sourceType() const override { return type_; }
    ScreenCastCursor cursorMode() const override { return cursor_; }
    std::string restoreToken() const override { return token_; }
    ScreenCaptureFactory captureFactory() override { return stream_.captureFactory; }
    std::unique_ptr<PointerInput> pointerInput() override {
        return stream_.pointerInput ? stream_.pointerInput() : nullptr;
    }
    std::shared_ptr<CursorSource> cursor() override { return stream_.cursor; }
    void close() override {
        closed_.reset();
        if (handle_)
            handle_->close();
    }

private:
    std::unique_ptr<PortalSessionClosed> closed_;
    std::unique_ptr<PortalSessionHandle> handle_;
    StreamServices stream_;
    int width_, height_;
    ScreenCastSourceType type_;
    ScreenCastCursor cursor_;
    std::string token_;
};

struct StreamProperties {
    uint32_t node = 0;
    int width = 0;
    int height = 0;
    bool found = false;
};

// streams: a(ua{sv}); the first stream is ours (multiple is false).
StreamProperties firstStream(const QVariant& streams) {
    StreamProperties first;
    const QDBusArgument array = streams.value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        uint node = 0;
        QVariantMap properties;
        array.beginStructure();
        array >> node >> properties;
        array.endStructure();
        if (first.found)
            continue;
        first.found = true;
        first.node = node;
        if (properties.contains(QStringLiteral("size"))) {
            const QDBusArgument size =
                properties.value(QStringLiteral("size")).value<QDBusArgument>();
            size.beginStructure();
            size >> first.width >> first.height;
            size.endStructure();
        }
    }
    array.endArray();
    return first;
}

// The steps of one open(), each continuing in the answer of the one before.
struct Opening : std::enable_shared_from_this<Opening> {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ScreenCastRequest request;
    ScreenCastAvailability offered;
    StreamConnector connector;
    ScreenCastService::OpenCompletion completion;
    std::unique_ptr<PortalSessionHandle> session;
    QString sessionPath;
    ScreenCastCursor cursor = ScreenCastCursor::embedded;

    void fail(const std::string& message) {
        Log::write("Capture", "Bildschirmfreigabe: " + message);
        session.reset();
        completion(Error{message});
    }
    void cancelled() {
        session.reset();
        completion(std::optional<std::shared_ptr<ScreenCastSession>>());
    }

    void createSession() {
        QDBusMessage call = screenCastCall(QStringLiteral("CreateSession"));
        const QString token = newToken();
        call << QVariantMap{{QStringLiteral("handle_token"), token},
                            {QStringLiteral("session_handle_token"), newToken()}};
        PortalRequest::send(bus, call, token, quickAnswerMilliseconds,
                            [self = shared_from_this()](const PortalResponse& reply) {
                                self->sessionCreated(reply);
                            });
    }

    void sessionCreated(const PortalResponse& answer) {
        if (answer.code != 0)
            return fail(portalFailure(QStringLiteral("CreateSession"), answer));
        sessionPath = answer.results.value(QStringLiteral("session_handle")).toString();
        if (sessionPath.isEmpty())
            return fail("Die Bildschirmfreigabe ist fehlgeschlagen: das Portal nannte keine "
                        "Sitzung.");
        session = std::make_unique<PortalSessionHandle>(bus, sessionPath);
        selectSources();
    }

    void selectSources() {
        // Metadata where the desktop offers it, so that the studio draws its own cursor;
        // otherwise the desktop draws it into the picture.
        cursor = offered.offers(ScreenCastCursor::metadata) ? ScreenCastCursor::metadata
                                                            : ScreenCastCursor::embedded;
        QDBusMessage call = screenCastCall(QStringLiteral("SelectSources"));
        const QString token = newToken();
        QVariantMap options{{QStringLiteral("handle_token"), token},
                            {QStringLiteral("types"), uint(request.type)},
                            {QStringLiteral("multiple"), false},
                            {QStringLiteral("cursor_mode"), uint(cursor)}};
        if (offered.version >= 4) {
            // Remembered until revoked: the dialog appears once per source, not every time.
            options.insert(QStringLiteral("persist_mode"), uint(2));
            if (!request.restoreToken.empty())
                options.insert(QStringLiteral("restore_token"),
                               QString::fromStdString(request.restoreToken));
        }
        call << QVariant::fromValue(QDBusObjectPath(sessionPath)) << options;
        PortalRequest::send(bus, call, token, quickAnswerMilliseconds,
                            [self = shared_from_this()](const PortalResponse& reply) {
                                self->sourcesSelected(reply);
                            });
    }

    void sourcesSelected(const PortalResponse& answer) {
        if (answer.code == 1)
            return cancelled();
        if (answer.code != 0)
            return fail(portalFailure(QStringLiteral("SelectSources"), answer));
        QDBusMessage call = screenCastCall(QStringLiteral("Start"));
        const QString token = newToken();
        call << QVariant::fromValue(QDBusObjectPath(sessionPath)) << QString()
             << QVariantMap{{QStringLiteral("handle_token"), token}};
        // The user takes as long as the dialog needs.
        PortalRequest::send(
            bus, call, token, 0,
            [self = shared_from_this()](const PortalResponse& reply) { self->started(reply); });
    }

    void started(const PortalResponse& answer) {
        if (answer.code == 1)
            return cancelled();
        if (answer.code != 0)
            return fail(portalFailure(QStringLiteral("Start"), answer));
        const StreamProperties stream =
            firstStream(answer.results.value(QStringLiteral("streams")));
        if (!stream.found)
            return fail("Die Bildschirmfreigabe ist fehlgeschlagen: das Portal gab keinen "
                        "Bildstrom.");
        const std::string token =
            answer.results.value(QStringLiteral("restore_token")).toString().toStdString();
        const uint types =
            answer.results.value(QStringLiteral("source_type"), uint(request.type)).toUInt();
        const auto type = types == uint(ScreenCastSourceType::window)
                              ? ScreenCastSourceType::window
                              : ScreenCastSourceType::monitor;

        QDBusMessage call = screenCastCall(QStringLiteral("OpenPipeWireRemote"));
        call << QVariant::fromValue(QDBusObjectPath(sessionPath)) << QVariantMap{};
        QDBusReply<QDBusUnixFileDescriptor> remote =
            bus.call(call, QDBus::Block, quickAnswerMilliseconds);
        if (!remote.isValid() || !remote.value().isValid())
            return fail("Die Bildschirmfreigabe ist fehlgeschlagen (OpenPipeWireRemote): " +
                        remote.error().message().toStdString());
        // The descriptor in the reply closes with it: the connector gets a copy of its own.
        const int fd = fcntl(remote.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
        if (fd < 0)
            return fail("Die Bildschirmfreigabe ist fehlgeschlagen: der Bildstrom ließ sich "
                        "nicht übernehmen.");
        Result<StreamServices> services =
            connector(fd, stream.node, cursor == ScreenCastCursor::metadata);
        if (!services)
            return fail(services.error().message);
        Log::write("Capture",
                   "Bildschirmfreigabe: Knoten " + std::to_string(stream.node) + ", " +
                       std::to_string(stream.width) + "\u00d7" + std::to_string(stream.height) +
                       ", Zeiger " +
                       (cursor == ScreenCastCursor::metadata ? "als Metadaten" : "im Bild"));
        auto opened = std::make_shared<PortalSession>(bus, sessionPath, std::move(session),
                                                      std::move(services).value(), stream.width,
                                                      stream.height, type, cursor, token);
        completion(std::optional<std::shared_ptr<ScreenCastSession>>(std::move(opened)));
    }
};

QVariant screenCastProperty(const QDBusConnection& bus, const QString& name, QString& error) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        desktopService, desktopPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    call << screenCastInterface << name;
    QDBusReply<QDBusVariant> reply = bus.call(call, QDBus::Block, quickAnswerMilliseconds);
    if (!reply.isValid()) {
        error = reply.error().name();
        return {};
    }
    return reply.value().variant();
}

} // namespace

PortalScreenCastService::PortalScreenCastService(StreamConnector connector)
    : connector_(std::move(connector)) {}

Result<ScreenCastAvailability> PortalScreenCastService::availability() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return Error{noPortalMessage};
    QDBusConnectionInterface* names = bus.interface();
    if (!names || !names->isServiceRegistered(desktopService).value()) {
        // A portal started on demand answers the first call only after it has been activated.
        if (!names || !names->activatableServiceNames().value().contains(desktopService))
            return Error{noPortalMessage};
    }
    QString error;
    ScreenCastAvailability offered;
    offered.version = screenCastProperty(bus, QStringLiteral("version"), error).toUInt();
    if (!error.isEmpty()) {
        Log::write("Capture", "Portal ohne ScreenCast: " + error.toStdString());
        return Error{error.contains(QStringLiteral("ServiceUnknown")) ? noPortalMessage
                                                                      : noScreenCastMessage};
    }
    if (offered.version < minimumVersion)
        return Error{"Das Desktop-Portal ist zu alt für Bildschirmaufnahmen (ScreenCast Version " +
                     std::to_string(offered.version) + ", nötig ist " +
                     std::to_string(minimumVersion) + "). Bitte das System aktualisieren."};
    offered.sourceTypes =
        screenCastProperty(bus, QStringLiteral("AvailableSourceTypes"), error).toUInt();
    offered.cursorModes =
        screenCastProperty(bus, QStringLiteral("AvailableCursorModes"), error).toUInt();
    if (!error.isEmpty())
        return Error{noScreenCastMessage};
    return offered;
}

void PortalScreenCastService::open(const ScreenCastRequest& request, OpenCompletion completion) {
    Result<ScreenCastAvailability> offered = availability();
    if (!offered) {
        completion(offered.error());
        return;
    }
    auto opening = std::make_shared<Opening>();
    opening->request = request;
    opening->offered = offered.value();
    opening->connector = connector_;
    opening->completion = std::move(completion);
    opening->createSession();
}

} // namespace spulwerk::portal
