// Qt's own texts in German: the buttons and labels of the folder chooser, the colour dialog
// and the standard context menus, which Qt otherwise shows in English.
#pragma once

class QObject;

namespace spulwerk {

// Installs Qt's German translations into the running application; the translator lives as a
// child of `owner`. False (and a log line naming the package) when they are not installed.
bool installGermanQtTexts(QObject* owner);

} // namespace spulwerk
