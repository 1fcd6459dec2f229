// Qt's own messages end up in the log file, not on the terminal.
#include "base/QtProcess.h"

#include "base/Log.h"
#include "base/TestFolder.h"

#include <QLoggingCategory>
#include <QtGlobal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace spulwerk;
using spulwerk::test::TestFolder;
using testing::HasSubstr;

namespace {

Q_LOGGING_CATEGORY(platformPlugin, "qt.qpa.test")

TEST(QtProcess, QtMessagesGoToTheLogUnderQt) {
    TestFolder state;
    setenv("XDG_STATE_HOME", state.path().c_str(), 1);
    routeQtMessagesToLog();
    testing::internal::CaptureStderr();
    qWarning("Fenster %d fehlt", 3);
    qCWarning(platformPlugin) << "keine Anzeige";
    qCritical() << "kaputt";
    const std::string terminal = testing::internal::GetCapturedStderr();
    qInstallMessageHandler(nullptr);
    Log::flush();
    const std::string log = TestFolder::read(Log::url());
    EXPECT_THAT(log, HasSubstr(" [Qt] Fenster 3 fehlt\n"));
    EXPECT_THAT(log, HasSubstr(" [Qt] qt.qpa.test: keine Anzeige\n"));
    EXPECT_THAT(log, HasSubstr(" [Qt] kaputt\n"));
    EXPECT_EQ(terminal, "");
}

} // namespace
