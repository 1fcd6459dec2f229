#include "app/GermanQtTexts.h"

#include "base/Log.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace spulwerk {

bool installGermanQtTexts(QObject* owner) {
    // German whatever the session's language: the program's own texts are German too.
    auto* translator = new QTranslator(owner);
    if (!translator->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        Log::write("Qt", "Die deutschen Texte von Qt fehlen (Paket qt6-translations-l10n)");
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

} // namespace spulwerk
