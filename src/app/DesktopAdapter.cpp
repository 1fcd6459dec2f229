#include "app/DesktopAdapter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

namespace spulwerk {

namespace {

// ShowItems selects the file in its folder, ShowFolders opens the folder itself.
bool askFileManager(const char* method, const std::filesystem::path& path) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QString::fromLatin1(method));
    call << QStringList{QUrl::fromLocalFile(QString::fromStdString(path.string())).toString()}
         << QString();
    QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool openWithDesktop(const std::filesystem::path& folder) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

} // namespace

std::optional<std::filesystem::path>
DesktopAdapter::chooseFolder(const std::string& message, const std::filesystem::path& start) {
    QString chosen = QFileDialog::getExistingDirectory(nullptr, QString::fromStdString(message),
                                                       QString::fromStdString(start.string()),
                                                       QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
}

Result<void> DesktopAdapter::revealFile(const std::filesystem::path& file) {
    if (askFileManager("ShowItems", file) || openWithDesktop(file.parent_path()))
        return {};
    return Error{"Kein Dateimanager hat sich gemeldet. Die Datei liegt hier: " + file.string()};
}

Result<void> DesktopAdapter::openFolder(const std::filesystem::path& folder) {
    if (askFileManager("ShowFolders", folder) || openWithDesktop(folder))
        return {};
    return Error{"Kein Dateimanager hat sich gemeldet. Der Ordner liegt hier: " + folder.string()};
}

} // namespace spulwerk
