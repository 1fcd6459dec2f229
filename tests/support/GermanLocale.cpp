// Finding or generating de_DE.UTF-8 for the locale tests.
#include "support/GermanLocale.h"

#include "base/TestFolder.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <memory>

namespace spulwerk::test {

namespace {

bool canOpen() {
    // newlocale leaves the process's own locale alone.
    locale_t locale = newlocale(LC_ALL_MASK, germanLocaleName, nullptr);
    if (!locale)
        return false;
    freelocale(locale);
    return true;
}

GermanLocale find() {
    if (canOpen())
        return {true, ""};
    // A path as output makes localedef write the locale there instead of into the system's
    // archive, which needs neither root nor a change to the machine.
    static std::unique_ptr<TestFolder> folder = std::make_unique<TestFolder>();
    const std::string command = "localedef -i de_DE -f UTF-8 '" +
                                (folder->path() / germanLocaleName).string() + "' >/dev/null 2>&1";
    // localedef also exits non-zero for mere warnings; whether the locale opens decides.
    [[maybe_unused]] const int status = std::system(command.c_str());
    setenv("LOCPATH", folder->path().c_str(), 1);
    if (canOpen())
        return {true, ""};
    unsetenv("LOCPATH");
    return {false, std::string(germanLocaleName) +
                       " fehlt, und localedef konnte es nicht erzeugen (Paket locales?)"};
}

} // namespace

const GermanLocale& germanLocale() {
    static const GermanLocale locale = find();
    return locale;
}

} // namespace spulwerk::test
