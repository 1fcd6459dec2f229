#include "base/QtProcess.h"

#include "base/Log.h"

#include <QString>
#include <QtGlobal>

#include <clocale>
#include <cstring>
#include <string>

namespace spulwerk {

namespace {

void toLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    std::string text = message.toStdString();
    // Qt's own categories ("qt.qpa.xcb") say which part of Qt speaks.
    if (context.category && std::strcmp(context.category, "default") != 0)
        text = std::string(context.category) + ": " + text;
    Log::write("Qt", std::move(text));
    // Qt ends the process after a fatal message returns; the entry must be on disk first.
    if (type == QtFatalMsg)
        Log::flush();
}

} // namespace

void routeQtMessagesToLog() {
    qInstallMessageHandler(toLog);
}

void restoreNumericLocale() {
    std::setlocale(LC_NUMERIC, "C");
}

} // namespace spulwerk
