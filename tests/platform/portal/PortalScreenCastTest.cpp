// The portal of a real headless Wayland desktop: what it offers, the dialog that gives a
// stream, a dialog the user closes, and a desktop without a portal.
#include "platform/portal/PortalScreenCast.h"
#include "support/WaylandDesktopFixture.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gmock/gmock.h>

#include <fcntl.h>
#include <unistd.h>

namespace spulwerk::test {
namespace {

using ::testing::HasSubstr;
using OpenResult = Result<std::optional<std::shared_ptr<ScreenCastSession>>>;

class PortalScreenCastTest : public WaylandDesktopFixture {
protected:
    void SetUp() override {
        WaylandDesktopFixture::SetUp();
        static int argc = 1;
        static char name[] = "portal-test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            app = std::make_unique<QCoreApplication>(argc, argv);
    }

    // The connector as the recording's: it takes the remote over; here it only notes it.
    portal::PortalScreenCastService service{[this](int fd, uint32_t node, bool metadata) {
        remoteOpen = fcntl(fd, F_GETFD) != -1;
        close(fd);
        connectedNode = node;
        cursorMetadata = metadata;
        return Result<portal::StreamServices>(portal::StreamServices{});
    }};

    OpenResult openSession(ScreenCastRequest request) {
        std::optional<OpenResult> answer;
        QEventLoop loop;
        QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
        service.open(request, [&](OpenResult opened) {
            answer.emplace(std::move(opened));
            loop.quit();
        });
        if (!answer)
            loop.exec();
        if (!answer)
            return Error{"no answer within 30 s"};
        return *answer;
    }

    std::unique_ptr<QCoreApplication> app;
    bool remoteOpen = false;
    uint32_t connectedNode = 0;
    bool cursorMetadata = true;
};

TEST_F(PortalScreenCastTest, OffersMonitorsWithAnEmbeddedOrHiddenCursor) {
    Result<ScreenCastAvailability> offered = service.availability();
    ASSERT_TRUE(offered) << offered.error().message;
    EXPECT_GE(offered.value().version, 4u);
    EXPECT_TRUE(offered.value().offers(ScreenCastSourceType::monitor));
    EXPECT_FALSE(offered.value().offers(ScreenCastSourceType::window));
    EXPECT_FALSE(offered.value().offers(ScreenCastCursor::metadata));
}

TEST_F(PortalScreenCastTest, TheChosenOutputComesAsAStreamOfItsSize) {
    desktop().chooseOutput("HEADLESS-1");
    OpenResult opened = openSession({ScreenCastSourceType::monitor, ""});
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_TRUE(opened.value());
    const std::shared_ptr<ScreenCastSession>& session = *opened.value();
    EXPECT_EQ(session->width(), desktop().width());
    EXPECT_EQ(session->height(), desktop().height());
    EXPECT_EQ(session->sourceType(), ScreenCastSourceType::monitor);
    EXPECT_EQ(session->cursorMode(), ScreenCastCursor::embedded);
    EXPECT_TRUE(remoteOpen);
    EXPECT_GT(connectedNode, 0u);
    EXPECT_FALSE(cursorMetadata);
    session->close();
    session->close(); // harmless twice
}

TEST_F(PortalScreenCastTest, AClosedDialogIsNoErrorButNothing) {
    desktop().cancelChooser();
    OpenResult opened = openSession({ScreenCastSourceType::monitor, ""});
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_FALSE(opened.value());
    EXPECT_EQ(connectedNode, 0u);
}

TEST_F(PortalScreenCastTest, WithoutAPortalOnTheBusTheMessageNamesThePackage) {
    // A session bus of nobody's: the desktop's address with no portal behind it.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    Result<ScreenCastAvailability> offered = service.availability();
    ASSERT_FALSE(offered);
    EXPECT_THAT(offered.error().message, HasSubstr("xdg-desktop-portal"));
}

} // namespace
} // namespace spulwerk::test
