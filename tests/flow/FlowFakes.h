// The shell around the recording flow, as plain records: what the flow showed, enabled and
// asked for, with the completions it handed over kept for the test to call.
#pragma once

#include "flow/FlowPorts.h"
#include "flow/Permissions.h"
#include "flow/RecordingFlow.h"
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace spulwerk::test {

class FakeWindow final : public MainWindowPort {
public:
    Choices choices() const override { return current; }
    void setSourceType(SourceType type) override { current.sourceType = type; }
    void setSourceItems(const std::vector<std::string>& labels) override {
        items = labels;
        current.sourceIndex = labels.empty() ? -1 : 0;
    }
    void setStatusText(const std::string& text) override { statusTexts.push_back(text); }
    void setControlsEnabled(bool enabled) override { controlsEnabled = enabled; }
    void setRecordButtonEnabled(bool enabled) override { recordEnabled = enabled; }
    void setWebcamChecked(bool checked) override { current.webcam = checked; }
    void setProgressVisible(bool shown) override { progressVisible = shown; }
    void setProgress(double fraction) override { progress.push_back(fraction); }
    void setCameraPreview(std::shared_ptr<WebcamPreview> p) override { preview = std::move(p); }
    void bringToFront() override { visible = true; }
    void hide() override { visible = false; }

    std::string status() const { return statusTexts.empty() ? std::string() : statusTexts.back(); }

    Choices current;
    std::vector<std::string> items;
    std::vector<std::string> statusTexts;
    bool controlsEnabled = true;
    bool recordEnabled = true;
    bool progressVisible = false;
    std::vector<double> progress;
    std::shared_ptr<WebcamPreview> preview;
    bool visible = true;
};

class FakeOverlays final : public OverlayPort {
public:
    bool hasScreen(const DisplayInfo&) const override { return screenAvailable; }
    bool trayAvailable = true;
    void runCountdown(int from, std::function<void()> completion) override {
        countdownFrom = from;
        countdown = std::move(completion);
    }
    void showRegionArmPanel(const DisplayInfo& display) override { armPanel = display; }
    void closeRegionArmPanel() override { armPanel.reset(); }
    void pickRegion(const DisplayInfo& display,
                    std::function<void(std::optional<Rect>)> completion) override {
        pickedOn = display;
        picker = std::move(completion);
    }
    bool statusItemAvailable() const override { return trayAvailable; }
    void installStatusItem() override { statusItem = true; }
    void removeStatusItem() override { statusItem = false; }
    void setStatusItemTitle(const std::string& title) override { statusItemTitle = title; }
    void showRecordingPanel(const std::optional<DisplayInfo>& display,
                            std::shared_ptr<WebcamPreview> webcam) override {
        panel = true;
        panelDisplay = display;
        panelWithWebcam = webcam != nullptr;
    }
    void removeRecordingPanel() override { panel = false; }
    void setRecordingPanelText(const std::string& text) override { panelText = text; }
    void setStopKeysText(const std::string& keys) override { stopKeys = keys; }

    // Ends the countdown as the window would after three seconds.
    void finishCountdown() {
        auto completion = std::move(countdown);
        countdown = nullptr;
        ASSERT_TRUE(completion) << "no countdown runs";
        completion();
    }

    bool screenAvailable = true;
    int countdownFrom = 0;
    std::function<void()> countdown;
    std::optional<DisplayInfo> armPanel;
    std::optional<DisplayInfo> pickedOn;
    std::function<void(std::optional<Rect>)> picker;
    bool statusItem = false;
    std::string statusItemTitle;
    bool panel = false;
    std::optional<DisplayInfo> panelDisplay;
    bool panelWithWebcam = false;
    std::string panelText;
    std::string stopKeys;
};

// Keys as a test presses them; the registration's answer comes when the test gives it.
class FakeShortcut final : public GlobalShortcut {
public:
    void registerKeys(const KeyCombination& keys, PressedHandler onPressed,
                      Registered done) override {
        registered = keys;
        pressed = std::move(onPressed);
        answer = std::move(done);
        ++registrations;
    }
    void unregisterKeys() override {
        registered.reset();
        pressed = nullptr;
        answer = nullptr;
    }
    std::optional<KeyCombination> registered;
    PressedHandler pressed;
    Registered answer;
    int registrations = 0;
};

class FakeDesktop final : public DesktopPort {
public:
    std::optional<std::filesystem::path> chooseFolder(const std::string& message,
                                                      const std::filesystem::path& start) override {
        chooserMessage = message;
        chooserStart = start;
        return chosen;
    }
    Result<void> revealFile(const std::filesystem::path& file) override {
        revealed.push_back(file);
        return answer(file);
    }
    Result<void> openFolder(const std::filesystem::path& folder) override {
        opened.push_back(folder);
        return answer(folder);
    }
    // Set to make every reveal and open fail, as without a file browser.
    bool noFileManager = false;
    void terminate() override { ++terminations; }

    std::optional<std::filesystem::path> chosen;
    std::string chooserMessage;
    std::filesystem::path chooserStart;
    std::vector<std::filesystem::path> revealed;
    std::vector<std::filesystem::path> opened;
    int terminations = 0;

private:
    Result<void> answer(const std::filesystem::path& path) const {
        if (noFileManager)
            return Error{"Kein Dateimanager: " + path.string()};
        return {};
    }
};

// The editor's entry with the real reading of the folder.
class FakeEditor final : public EditorOpener {
public:
    Result<void> show(const std::filesystem::path& folder) override {
        Result<void> readable = readRecordingFolder(folder);
        if (readable)
            shown.push_back(folder);
        return readable;
    }
    std::vector<std::filesystem::path> shown;
};

// Walks the refusals: each type answers with its status, and a request with the answer set
// for it (after which the status follows the answer).
class FakePermissions final : public Permissions {
public:
    Authorization status(MediaType type) override { return statuses[type]; }
    void request(MediaType type, std::function<void(bool)> answerWith) override {
        ++requests[type];
        bool granted = answers[type];
        statuses[type] = granted ? Authorization::granted : Authorization::denied;
        answerWith(granted);
    }
    std::optional<RefusedCamera> refusedCamera() override { return refused; }

    std::map<MediaType, Authorization> statuses{{MediaType::microphone, Authorization::granted},
                                                {MediaType::camera, Authorization::granted}};
    std::map<MediaType, bool> answers{{MediaType::microphone, true}, {MediaType::camera, true}};
    std::map<MediaType, int> requests;
    std::optional<RefusedCamera> refused;
};

} // namespace spulwerk::test
