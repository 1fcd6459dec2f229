#include "app/SingleInstance.h"

#include <QDataStream>
#include <QDir>
#include <QLocalSocket>

#include <unistd.h>

namespace spulwerk {

QString SingleInstance::serverName() {
    // A Wayland session names no X display (or only its Xwayland's); its display's name
    // ("wayland-0") is unique only inside the session's runtime folder.
    QString session = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (!session.isEmpty() && !session.startsWith(QLatin1Char('/')))
        session = qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + session;
    if (session.isEmpty())
        session = qEnvironmentVariable("DISPLAY");
    session.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("spulwerk-%1-%2").arg(getuid()).arg(session);
}

bool SingleInstance::handOver(const std::vector<std::string>& arguments) {
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(1000))
        return false;
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    QStringList list;
    for (const std::string& argument : arguments)
        list << QString::fromStdString(argument);
    out << QDir::currentPath() << list;
    socket.write(message);
    socket.flush();
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen(Handler handler) {
    handler_ = std::move(handler);
    if (!server_.listen(serverName())) {
        // A server that crashed leaves its socket file behind.
        QLocalServer::removeServer(serverName());
        if (!server_.listen(serverName()))
            return false;
    }
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, [this, socket] {
                QDataStream in(socket->readAll());
                QString folder;
                QStringList list;
                in >> folder >> list;
                socket->deleteLater();
                if (in.status() != QDataStream::Ok)
                    return;
                std::vector<std::string> arguments;
                for (const QString& argument : list)
                    arguments.push_back(argument.toStdString());
                handler_(arguments, folder.toStdString());
            });
        }
    });
    return true;
}

} // namespace spulwerk
