// Two pointer inputs merged into one stream: time order across inputs whose events arrive
// with different delays, moves that become drags while a button is held, and inputs that
// fail or end.
#include "PointerEvents.h"

#include "platform/evdev/MergedPointerInput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace spulwerk::evdev {
namespace {

using Kind = PointerInputEvent::Kind;
using Button = PointerInputEvent::Button;

// An input whose events the test hands in on its own thread, as a backend's thread would.
class ScriptedInput : public PointerInput {
public:
    explicit ScriptedInput(std::optional<std::string> startFailure = std::nullopt)
        : startFailure_(std::move(startFailure)) {}
    Result<void> start(const std::string&, EventHandler onEvent, ErrorHandler onError) override {
        if (startFailure_)
            return Error{*startFailure_};
        onEvent_ = std::move(onEvent);
        onError_ = std::move(onError);
        return {};
    }
    void stop() override {
        onEvent_ = nullptr;
        onError_ = nullptr;
    }
    void send(const PointerInputEvent& event) { onEvent_(event); }
    void end(const std::string& message) { onError_(Error{message}); }

private:
    std::optional<std::string> startFailure_;
    EventHandler onEvent_;
    ErrorHandler onError_;
};

PointerInputEvent move(double t, double x) {
    return {t, Point{x, 0}, Kind::move, std::nullopt, 0, 0};
}
PointerInputEvent press(double t, Kind kind, Button button) {
    return {t, Point{0, 0}, kind, button, 0, 0};
}
PointerInputEvent dragged(PointerInputEvent event, Button button) {
    event.kind = Kind::drag;
    event.button = button;
    return event;
}

struct Merge {
    ScriptedInput* moves;
    ScriptedInput* clicks;
    std::shared_ptr<LatestPointerPosition> latest = std::make_shared<LatestPointerPosition>();
    std::unique_ptr<MergedPointerInput> input;
    explicit Merge(double maxDelay) {
        auto first = std::make_unique<ScriptedInput>();
        auto second = std::make_unique<ScriptedInput>();
        moves = first.get();
        clicks = second.get();
        input = std::make_unique<MergedPointerInput>(std::move(first), std::move(second), latest,
                                                     maxDelay);
    }
};

// The clicks arrive at once and the moves late, as evdev and a screen cast's metadata do.
TEST(MergedPointerInputTest, EventsComeInTimeOrderWithDragsWhileAButtonIsHeld) {
    Merge merge(/*maxDelay=*/30);
    PointerEvents out;
    ASSERT_TRUE(merge.input->start("test.merge", out.handler(), out.errorHandler()).ok());
    merge.clicks->send(press(1.10, Kind::down, Button::right));
    merge.clicks->send(press(1.12, Kind::down, Button::left));
    merge.clicks->send(press(1.20, Kind::up, Button::left));
    merge.clicks->send(press(1.25, Kind::up, Button::right));
    merge.moves->send(move(1.00, 1));
    merge.moves->send(move(1.15, 2));
    merge.moves->send(move(1.22, 3));
    merge.moves->send(move(1.30, 4));
    std::vector<PointerInputEvent> expected = {move(1.00, 1),
                                               press(1.10, Kind::down, Button::right),
                                               press(1.12, Kind::down, Button::left),
                                               dragged(move(1.15, 2), Button::left),
                                               press(1.20, Kind::up, Button::left),
                                               dragged(move(1.22, 3), Button::right),
                                               press(1.25, Kind::up, Button::right),
                                               move(1.30, 4)};
    // The last move waits: the clicks have said nothing about the time after 1.25 yet.
    std::vector<PointerInputEvent> seen = out.waitFor(expected.size() - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(out.waitFor(0), std::vector(expected.begin(), expected.end() - 1));
    EXPECT_EQ(merge.latest->get(), (Point{4, 0})) << "the moves' position, on arrival";
    // stop() hands on what still waits.
    merge.input->stop();
    EXPECT_EQ(out.waitFor(expected.size()), expected);
    EXPECT_TRUE(out.errors().empty());
}

TEST(MergedPointerInputTest, ASilentInputHoldsTheOtherBackOnlyForTheDelay) {
    Merge merge(/*maxDelay=*/0.05);
    PointerEvents out;
    ASSERT_TRUE(merge.input->start("test.merge", out.handler(), out.errorHandler()).ok());
    merge.moves->send(move(2.0, 1));
    merge.moves->send(move(2.1, 2));
    EXPECT_EQ(out.waitFor(2, 2), (std::vector{move(2.0, 1), move(2.1, 2)}));
    // Later than what was handed on already: it comes as it is.
    merge.clicks->send(press(1.9, Kind::down, Button::left));
    EXPECT_EQ(out.waitFor(3, 2).back(), press(1.9, Kind::down, Button::left));
    merge.input->stop();
}

TEST(MergedPointerInputTest, OneInputFailingToStartLeavesTheOther) {
    auto clicks = std::make_unique<ScriptedInput>();
    ScriptedInput* clicksInput = clicks.get();
    MergedPointerInput input(std::make_unique<ScriptedInput>("keine Positionen"),
                             std::move(clicks));
    PointerEvents out;
    ASSERT_TRUE(input.start("test.merge", out.handler(), out.errorHandler()).ok());
    clicksInput->send(press(1.0, Kind::down, Button::left));
    EXPECT_EQ(out.waitFor(1, 2), (std::vector{press(1.0, Kind::down, Button::left)}))
        << "no waiting for an input that is not there";
    input.stop();

    MergedPointerInput neither(std::make_unique<ScriptedInput>("erste"),
                               std::make_unique<ScriptedInput>("zweite"));
    Result<void> started = neither.start("test.merge", out.handler(), out.errorHandler());
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message, "erste");
}

TEST(MergedPointerInputTest, TheErrorComesOnceBothInputsHaveEnded) {
    Merge merge(/*maxDelay=*/0.05);
    PointerEvents out;
    ASSERT_TRUE(merge.input->start("test.merge", out.handler(), out.errorHandler()).ok());
    merge.clicks->end("Gerät weg");
    merge.moves->send(move(1.0, 1));
    EXPECT_EQ(out.waitFor(1, 2).size(), 1u) << "the moves go on alone";
    EXPECT_TRUE(out.errors().empty());
    merge.moves->end("Sitzung beendet");
    for (int i = 0; i < 100 && out.errors().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(out.errors(), std::vector<std::string>{"Sitzung beendet"});
    merge.input->stop();
    EXPECT_EQ(out.errors().size(), 1u);
}

} // namespace
} // namespace spulwerk::evdev
