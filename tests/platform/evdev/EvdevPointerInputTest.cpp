// The evdev reader over pipes that carry input_event records as a device node would, and the
// scan of an input folder whose nodes the user may or may not read.
#include "PointerEvents.h"

#include "base/HostClock.h"
#include "platform/evdev/EvdevPointerInput.h"

#include <gtest/gtest.h>
#include <linux/input.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace spulwerk::evdev {
namespace {

namespace fs = std::filesystem;
using Kind = PointerInputEvent::Kind;
using Button = PointerInputEvent::Button;

struct Record {
    uint16_t type;
    uint16_t code;
    int32_t value;
    double milliseconds = 0; // after the case's base time
};

input_event encode(const Record& record, double base) {
    input_event event{};
    double t = base + record.milliseconds / 1000;
    event.input_event_sec = static_cast<decltype(event.input_event_sec)>(std::floor(t));
    event.input_event_usec =
        static_cast<decltype(event.input_event_usec)>(std::llround((t - std::floor(t)) * 1e6));
    event.type = record.type;
    event.code = record.code;
    event.value = record.value;
    return event;
}

double decodedTime(const Record& record, double base) {
    input_event event = encode(record, base);
    return double(event.input_event_sec) + double(event.input_event_usec) / 1e6;
}

Record syn(double ms) {
    return {EV_SYN, SYN_REPORT, 0, ms};
}

// A pipe whose read end the input reads as if it were a device node.
struct FakeDevice {
    int writeFd = -1;
    PointerDevice device;
    FakeDevice() {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        device = PointerDevice{"event-pipe", DeviceFd(fds[0])};
        writeFd = fds[1];
    }
    ~FakeDevice() { closeWriter(); }
    void write(const std::vector<Record>& records, double base) {
        for (const Record& record : records) {
            input_event event = encode(record, base);
            ASSERT_EQ(::write(writeFd, &event, sizeof event), ssize_t(sizeof event));
        }
    }
    void writeBytes(const void* data, size_t size) {
        ASSERT_EQ(::write(writeFd, data, size), ssize_t(size));
    }
    void closeWriter() {
        if (writeFd >= 0)
            ::close(writeFd);
        writeFd = -1;
    }
    // An input that reads this device (its read end passes to the input).
    std::unique_ptr<EvdevPointerInput> input(PositionProvider positions) {
        std::vector<PointerDevice> devices;
        devices.push_back(std::move(device));
        return std::make_unique<EvdevPointerInput>(std::move(positions), std::move(devices));
    }
};

constexpr Point where{640, 360};

PositionProvider fixedPosition() {
    return [] {
        return std::optional<Point>(where);
    };
}

struct Expected {
    Kind kind;
    std::optional<Button> button;
    double dx = 0;
    double dy = 0;
    double milliseconds = 0; // the time of the frame's SYN_REPORT
};

struct Case {
    const char* name;
    std::vector<Record> records;
    std::vector<Expected> expected;
};

class EvdevSequenceTest : public ::testing::TestWithParam<Case> {};

TEST_P(EvdevSequenceTest, RecordsBecomePointerEvents) {
    const Case& c = GetParam();
    FakeDevice fake;
    std::unique_ptr<EvdevPointerInput> input = fake.input(fixedPosition());
    PointerEvents collector;
    ASSERT_TRUE(input->start("test.evdev", collector.handler(), nullptr).ok());
    double base = hostClockSeconds() - 0.5;
    fake.write(c.records, base);
    // A last click marks the end: everything before it has been handled once it comes.
    fake.write({{EV_KEY, BTN_TASK, 1, 400}, syn(400)}, base);
    std::vector<PointerInputEvent> events = collector.waitFor(c.expected.size() + 1);
    input->stop();
    ASSERT_EQ(events.size(), c.expected.size() + 1);
    events.pop_back();
    std::vector<PointerInputEvent> wanted;
    for (const Expected& e : c.expected)
        wanted.push_back(PointerInputEvent{decodedTime(syn(e.milliseconds), base), where, e.kind,
                                           e.button, e.dx, e.dy});
    EXPECT_EQ(events, wanted);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, EvdevSequenceTest,
    ::testing::Values(
        Case{"LeftClick",
             {{EV_KEY, BTN_LEFT, 1, 10}, syn(10), {EV_KEY, BTN_LEFT, 0, 90}, syn(90)},
             {{Kind::down, Button::left, 0, 0, 10}, {Kind::up, Button::left, 0, 0, 90}}},
        Case{"RightMiddleAndSideButtons",
             {{EV_KEY, BTN_RIGHT, 1, 10},
              syn(10),
              {EV_KEY, BTN_RIGHT, 0, 20},
              {EV_KEY, BTN_MIDDLE, 1, 20},
              syn(20),
              {EV_KEY, BTN_SIDE, 1, 30},
              syn(30)},
             {{Kind::down, Button::right, 0, 0, 10},
              {Kind::up, Button::right, 0, 0, 20},
              {Kind::down, Button::other, 0, 0, 20},
              {Kind::down, Button::other, 0, 0, 30}}},
        // Records count only with their frame's report, and carry the report's time.
        Case{"AFrameTakesItsReportsTime",
             {{EV_MSC, MSC_SCAN, 90001, 10}, {EV_KEY, BTN_LEFT, 1, 11}, syn(12)},
             {{Kind::down, Button::left, 0, 0, 12}}},
        Case{"MotionKeysAndRepeatsAreNotClicks",
             {{EV_REL, REL_X, 5, 10},
              {EV_REL, REL_Y, -3, 10},
              syn(10),
              {EV_KEY, KEY_A, 1, 20},
              syn(20),
              {EV_KEY, BTN_LEFT, 2, 30},
              syn(30),
              {EV_KEY, BTN_TOUCH, 1, 40},
              syn(40)},
             {}},
        // One step per notch, as the X server gives them; the high-resolution codes beside
        // the plain ones would count every notch twice.
        Case{"WheelNotches",
             {{EV_REL, REL_WHEEL, 1, 10},
              {EV_REL, REL_WHEEL_HI_RES, 120, 10},
              syn(10),
              {EV_REL, REL_WHEEL, -2, 20},
              {EV_REL, REL_WHEEL_HI_RES, -240, 20},
              syn(20),
              {EV_REL, REL_HWHEEL, 1, 30},
              syn(30),
              {EV_REL, REL_HWHEEL, -1, 40},
              syn(40)},
             {{Kind::scroll, std::nullopt, 0, 1, 10},
              {Kind::scroll, std::nullopt, 0, -1, 20},
              {Kind::scroll, std::nullopt, 0, -1, 20},
              {Kind::scroll, std::nullopt, -1, 0, 30},
              {Kind::scroll, std::nullopt, 1, 0, 40}}},
        // A device that reports an absurd count floods nothing.
        Case{"AnAbsurdWheelCountIsCapped",
             {{EV_REL, REL_WHEEL, -2147483647 - 1, 10}, syn(10)},
             std::vector<Expected>(16, Expected{Kind::scroll, std::nullopt, 0, -1, 10})},
        // The kernel lost records: what came after the loss up to the next report is
        // incomplete and not used.
        Case{"RecordsAfterADropAreLeftOut",
             {{EV_KEY, BTN_LEFT, 1, 10},
              syn(10),
              {EV_SYN, SYN_DROPPED, 0, 20},
              {EV_KEY, BTN_RIGHT, 1, 25},
              syn(30),
              {EV_KEY, BTN_LEFT, 0, 40},
              syn(40)},
             {{Kind::down, Button::left, 0, 0, 10}, {Kind::up, Button::left, 0, 0, 40}}}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(EvdevPointerInputTest, EventsWithoutAKnownPositionAreDroppedAndCounted) {
    FakeDevice fake;
    std::mutex mutex;
    std::optional<Point> known;
    std::unique_ptr<EvdevPointerInput> input = fake.input([&] {
        std::lock_guard lock(mutex);
        return known;
    });
    PointerEvents collector;
    ASSERT_TRUE(input->start("test.evdev", collector.handler(), nullptr).ok());
    double base = hostClockSeconds() - 0.5;
    fake.write({{EV_KEY, BTN_LEFT, 1, 10}, syn(10), {EV_KEY, BTN_LEFT, 0, 20}, syn(20)}, base);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard lock(mutex);
        known = Point{12, 34};
    }
    fake.write({{EV_KEY, BTN_RIGHT, 1, 30}, syn(30)}, base);
    std::vector<PointerInputEvent> events = collector.waitFor(1);
    input->stop();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].button, Button::right);
    EXPECT_EQ(events[0].position, (Point{12, 34}));
    EXPECT_EQ(input->droppedWithoutPosition(), 2);
}

TEST(EvdevPointerInputTest, WallClockStampsAndSplitRecordsAreHandled) {
    FakeDevice fake;
    std::unique_ptr<EvdevPointerInput> input = fake.input(fixedPosition());
    PointerEvents collector;
    ASSERT_TRUE(input->start("test.evdev", collector.handler(), nullptr).ok());
    // A device that refused monotonic stamps keeps the wall clock: decades ahead of it.
    double before = hostClockSeconds();
    double wallClock = double(std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
    input_event records[2] = {encode({EV_KEY, BTN_LEFT, 1}, wallClock), encode(syn(0), wallClock)};
    // A pipe may hand over part of a record; a device never does, but the reader copes.
    const char* bytes = reinterpret_cast<const char*>(records);
    fake.writeBytes(bytes, 30);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fake.writeBytes(bytes + 30, sizeof records - 30);
    std::vector<PointerInputEvent> events = collector.waitFor(1);
    double after = hostClockSeconds();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::down);
    EXPECT_GE(events[0].hostTime, before);
    EXPECT_LE(events[0].hostTime, after);

    // A device that goes away ends only its own part; the input stops as usual.
    fake.closeWriter();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    input->stop();
    EXPECT_EQ(collector.events().size(), 1u);
}

TEST(EvdevPointerInputTest, StartFailsWithoutAReadableDevice) {
    EvdevPointerInput input(fixedPosition(), std::vector<PointerDevice>{});
    Result<void> started = input.start(
        "test.evdev", [](const PointerInputEvent&) {}, nullptr);
    ASSERT_FALSE(started.ok());
    EXPECT_NE(started.error().message.find("Kein lesbares Eingabeger\u00e4t"), std::string::npos);
}

// The scan as a user without rights to some nodes sees it. A test run by root reads every
// file whatever its mode, so there the scan runs in a child that has become "nobody".
EvdevScan scanAsUnprivilegedUser(const fs::path& folder, std::string* why) {
    if (geteuid() != 0)
        return scanPointerDevices(folder);
    int result[2];
    if (pipe(result) != 0) {
        *why = "pipe";
        return {};
    }
    pid_t child = fork();
    if (child == 0) {
        close(result[0]);
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            _exit(2);
        EvdevScan scan = scanPointerDevices(folder);
        int numbers[3] = {scan.nodes, scan.unreadable, int(scan.pointers.size())};
        _exit(write(result[1], numbers, sizeof numbers) == ssize_t(sizeof numbers) ? 0 : 3);
    }
    close(result[1]);
    int numbers[3] = {-1, -1, -1};
    ssize_t got = read(result[0], numbers, sizeof numbers);
    close(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got != ssize_t(sizeof numbers) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *why = "the child could not become nobody";
        return {};
    }
    EvdevScan scan;
    scan.nodes = numbers[0];
    scan.unreadable = numbers[1];
    return scan;
}

TEST(EvdevScanTest, NodesTheUserMayNotReadAreCountedNotOpened) {
    char pattern[] = "/tmp/spulwerk-evdev-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path folder = pattern;
    chmod(folder.c_str(), 0755);
    std::ofstream(folder / "event0") << "not a device";
    chmod((folder / "event0").c_str(), 0644);
    std::ofstream(folder / "event1") << "a device of the input group";
    chmod((folder / "event1").c_str(), 0000);
    fs::create_symlink("/dev/null", folder / "event2"); // a character device, but no input
    std::ofstream(folder / "mouse0") << "the old interface, never looked at";
    chmod((folder / "mouse0").c_str(), 0000);

    std::string why;
    EvdevScan scan = scanAsUnprivilegedUser(folder, &why);
    ASSERT_TRUE(why.empty()) << why;
    EXPECT_EQ(scan.nodes, 3);
    EXPECT_EQ(scan.unreadable, 1);
    EXPECT_TRUE(scan.pointers.empty());
    EXPECT_FALSE(scan.clicksReadable());
    EXPECT_EQ(describeScan(scan), "3 Eingabeger\u00e4te, davon 0 f\u00fcr Klicks lesbar (1 ohne "
                                  "Leserecht)");
    // The modes are as they were: the scan changes nothing.
    EXPECT_EQ(fs::status(folder / "event1").permissions(), fs::perms::none);
    fs::remove_all(folder);

    EvdevScan missing = scanPointerDevices(folder);
    EXPECT_EQ(missing.nodes, 0);
    EXPECT_FALSE(missing.clicksReadable());
}

TEST(EvdevScanTest, WithoutReadableDevicesTheMovesStandAlone) {
    char pattern[] = "/tmp/spulwerk-evdev-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    class Moves : public PointerInput {
    public:
        Result<void> start(const std::string&, EventHandler, ErrorHandler) override { return {}; }
        void stop() override {}
    };
    auto moves = std::make_unique<Moves>();
    PointerInput* original = moves.get();
    std::unique_ptr<PointerInput> input = withEvdevClicks(std::move(moves), pattern);
    EXPECT_EQ(input.get(), original);
    EXPECT_EQ(withEvdevClicks(nullptr, pattern), nullptr) << "clicks alone would have no place";
    fs::remove_all(pattern);
}

} // namespace
} // namespace spulwerk::evdev
