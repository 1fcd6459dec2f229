// Requests of the desktop portal and their Response signals.
#include "platform/portal/PortalRequest.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRandomGenerator>

#include <utility>

namespace spulwerk::portal {

QString newToken() {
    return QStringLiteral("spulwerk%1").arg(QRandomGenerator::global()->generate());
}

QString requestPath(const QDBusConnection& bus, const QString& token) {
    // ":1.42" becomes "1_42".
    QString sender = bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

PortalRequest::PortalRequest(QDBusConnection bus, QString path, Handler handler)
    : bus_(std::move(bus)), path_(std::move(path)), handler_(std::move(handler)),
      portalGone_(desktopService, bus_, QDBusServiceWatcher::WatchForUnregistration) {
    connect(&portalGone_, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        PortalResponse failed;
        failed.failure = QStringLiteral("Das Desktop-Portal wurde beendet.");
        finish(failed);
    });
    timeout_.setSingleShot(true);
    connect(&timeout_, &QTimer::timeout, this, [this] {
        PortalResponse failed;
        failed.failure = QStringLiteral("Das Desktop-Portal hat nicht geantwortet.");
        finish(failed);
    });
}

void PortalRequest::send(QDBusConnection bus, const QDBusMessage& message, const QString& token,
                         int timeoutMilliseconds, Handler handler) {
    auto* request = new PortalRequest(bus, requestPath(bus, token), std::move(handler));
    bus.connect(desktopService, request->path_, requestInterface, QStringLiteral("Response"),
                request, SLOT(response(uint, QVariantMap)));
    if (timeoutMilliseconds > 0)
        request->timeout_.start(timeoutMilliseconds);
    // The call's own reply only says that the request exists (or why not); the answer comes
    // as the Response signal.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, -1), request);
    connect(watcher, &QDBusPendingCallWatcher::finished, request,
            [request](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                if (!call->isError())
                    return;
                PortalResponse failed;
                failed.failure = call->error().message();
                request->finish(failed);
            });
}

void PortalRequest::response(uint code, const QVariantMap& results) {
    PortalResponse answer;
    answer.code = code;
    answer.results = results;
    finish(answer);
}

void PortalRequest::finish(const PortalResponse& response) {
    if (done_)
        return;
    done_ = true;
    timeout_.stop();
    bus_.disconnect(desktopService, path_, requestInterface, QStringLiteral("Response"), this,
                    SLOT(response(uint, QVariantMap)));
    Handler handler = std::move(handler_);
    deleteLater();
    handler(response);
}

PortalSessionClosed::PortalSessionClosed(QDBusConnection bus, QString sessionPath,
                                         std::function<void()> onClosed)
    : bus_(std::move(bus)), path_(std::move(sessionPath)), onClosed_(std::move(onClosed)) {
    bus_.connect(desktopService, path_, sessionInterface, QStringLiteral("Closed"), this,
                 SLOT(closed(QVariantMap)));
}

PortalSessionClosed::~PortalSessionClosed() {
    bus_.disconnect(desktopService, path_, sessionInterface, QStringLiteral("Closed"), this,
                    SLOT(closed(QVariantMap)));
}

void PortalSessionClosed::closed(const QVariantMap&) {
    if (auto onClosed = std::exchange(onClosed_, nullptr))
        onClosed();
}

} // namespace spulwerk::portal
