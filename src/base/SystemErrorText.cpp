// The errno values a recording folder, a disk or a sound server give, in German.
#include "base/SystemErrorText.h"

#include <cerrno>

namespace spulwerk {

std::string systemErrorText(int errnoValue) {
    switch (errnoValue) {
    case ENOSPC:
        return "Auf dem Datenträger ist kein Platz mehr frei";
    case EDQUOT:
        return "Das Speicherkontingent auf dem Datenträger ist erschöpft";
    case EACCES:
    case EPERM:
        return "Keine Zugriffsrechte";
    case EROFS:
        return "Der Datenträger ist schreibgeschützt";
    case ENOENT:
        return "Die Datei oder der Ordner existiert nicht";
    case ENOTDIR:
        return "Ein Teil des Pfades ist kein Ordner";
    case EISDIR:
        return "An dieser Stelle steht ein Ordner statt einer Datei";
    case EEXIST:
        return "Die Datei existiert schon";
    case ENOTEMPTY:
        return "Der Ordner ist nicht leer";
    case ECONNREFUSED:
        return "Die Verbindung wurde abgelehnt";
    case ECONNRESET:
    case EPIPE:
        return "Die Verbindung wurde unterbrochen";
    case ETIMEDOUT:
        return "Zeitüberschreitung";
    case EIO:
        return "Ein- oder Ausgabefehler des Datenträgers";
    case ENOMEM:
        return "Nicht genug Speicher";
    case EMFILE:
    case ENFILE:
        return "Zu viele offene Dateien";
    case EFBIG:
        return "Die Datei wird zu groß";
    case ENAMETOOLONG:
        return "Der Name ist zu lang";
    case ELOOP:
        return "Zu viele verkettete symbolische Verknüpfungen";
    case EBUSY:
        return "Die Datei oder das Gerät ist belegt";
    case EAGAIN:
        return "Die Datei ist gerade nicht lesbar";
    case EINVAL:
        return "Ungültiger Wert";
    case ENODEV:
    case ENXIO:
        return "Das Gerät gibt es nicht";
    default:
        return "Systemfehler " + std::to_string(errnoValue);
    }
}

} // namespace spulwerk
