// One call to the desktop portal that answers through a Request object: the Response signal is
// subscribed before the call goes out (the answer may come before the call's own reply), and
// the answer, a failure of the call or a timeout reaches the handler exactly once.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <functional>

namespace spulwerk::portal {

inline const QString desktopService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString desktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString screenCastInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");
inline const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
inline const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// The portal's answer: 0 done, 1 cancelled by the user, 2 ended otherwise; with its results.
// A call that failed or timed out has no response code and says why in `failure`.
struct PortalResponse {
    uint code = 2;
    QVariantMap results;
    QString failure; // empty unless the call itself failed
};

// A fresh token for handle_token and session_handle_token.
QString newToken();

// The object path of the Request a call with this token creates for this connection.
QString requestPath(const QDBusConnection& bus, const QString& token);

// Lives on the thread of the event loop that delivers D-Bus messages (the main thread); deletes
// itself after the handler ran.
class PortalRequest : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const PortalResponse&)>;

    // `message` is a ScreenCast call whose options carry `token` as handle_token. Waits at
    // most timeoutMilliseconds for the answer (0: as long as the user needs, but not past the
    // portal's end: a portal that goes away mid-dialog fails the request).
    static void send(QDBusConnection bus, const QDBusMessage& message, const QString& token,
                     int timeoutMilliseconds, Handler handler);

private slots:
    void response(uint code, const QVariantMap& results);

private:
    PortalRequest(QDBusConnection bus, QString path, Handler handler);
    void finish(const PortalResponse& response);

    QDBusConnection bus_;
    QString path_;
    Handler handler_;
    QTimer timeout_;
    QDBusServiceWatcher portalGone_;
    bool done_ = false;
};

// A session's Closed signal: the desktop ended the cast (its own stop control, the compositor
// going away). Calls onClosed at most once while it lives; main thread, like PortalRequest.
class PortalSessionClosed : public QObject {
    Q_OBJECT
public:
    PortalSessionClosed(QDBusConnection bus, QString sessionPath, std::function<void()> onClosed);
    ~PortalSessionClosed() override;

private slots:
    void closed(const QVariantMap& details);

private:
    QDBusConnection bus_;
    QString path_;
    std::function<void()> onClosed_;
};

} // namespace spulwerk::portal
