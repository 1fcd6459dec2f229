#include "cli/RecordCommand.h"

#include "cli/CommandLine.h"
#include "flow/FlowTexts.h"
#include "flow/RecordingFlow.h"
#include "platform/linux/LinuxPlatform.h"
#include "recording/RecordingFolder.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>

namespace spulwerk::cli {

const char* const recordUsage =
    "  spulwerk-cli record (--display N | --window ID | --region N:X,Y,W,H | --device N)\n"
    "                      [--fps 60|30] [--no-system-audio] [--no-microphone] [--webcam]\n"
    "                      [--seconds S] [--folder DIR]\n"
    "      Nimmt einen Bildschirm, ein Fenster, einen Ausschnitt (Punkte ab der linken\n"
    "      oberen Ecke des Bildschirms) oder ein Gerät auf, mit den Nummern und IDs von\n"
    "      sources, bis S Sekunden vergangen sind oder SIGINT/SIGTERM kommt. Ohne --folder\n"
    "      in einen neuen Aufnahmeordner; DIR darf noch nicht existieren.\n"
    "      Unter Wayland wählt der Dialog des Systems den Bildschirm oder das Fenster\n"
    "      (N und ID zählen dort nicht; ein Ausschnitt liegt auf dem gewählten\n"
    "      Bildschirm). SPULWERK_CAPTURE=x11 oder =wayland erzwingt die Aufnahmeart.\n";

namespace {

namespace fs = std::filesystem;

int parsePositive(std::string_view text, std::string_view option) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1)
        throw UsageError(std::string(option) + ": keine gültige Nummer: \"" + std::string(text) +
                         "\"");
    return value;
}

uint32_t parseWindowID(std::string_view text) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0)
        throw UsageError("--window: keine gültige Fenster-ID: \"" + std::string(text) + "\"");
    return value;
}

std::atomic<int> receivedSignal{0};

extern "C" void rememberSignal(int number) {
    receivedSignal.store(number);
}

// SIGINT and SIGTERM end the recording properly instead of the process; restored on exit.
class StopSignals {
public:
    StopSignals() {
        struct sigaction action {};
        action.sa_handler = rememberSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~StopSignals() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

void clearStatusLine() {
    if (isatty(STDERR_FILENO))
        std::cerr << "\r\x1b[K" << std::flush;
}

Recording::Stats statsOf(const Recorder::Stats& stats) {
    return {stats.duration, stats.framesWritten, stats.framesDropped, stats.pointerEvents};
}

Recording::Stats statsOf(const DeviceRecorder::Stats& stats) {
    return {stats.duration, stats.framesWritten, 0, 0};
}

Error startError(std::string message) {
    return Error{std::move(message)};
}

// What the command records, resolved against the desktop's current sources.
struct ResolvedSource {
    std::optional<Recorder::Source> screen;
    std::optional<DeviceRecorder::Device> device;
};

Result<ResolvedSource> resolveSource(const RecordArguments& arguments,
                                     const LinuxPlatform& desktop) {
    ResolvedSource resolved;
    if (arguments.kind == RecordArguments::Kind::device) {
        std::vector<DeviceRecorder::Device> devices =
            DeviceRecorder::availableDevices(*desktop.cameras(), desktop.sounds().get());
        if (arguments.number > static_cast<int>(devices.size()))
            return startError("Gerät " + std::to_string(arguments.number) + " gibt es nicht.");
        resolved.device = devices[static_cast<size_t>(arguments.number) - 1];
        return resolved;
    }
    auto displayList = desktop.displays()->list();
    if (!displayList)
        return displayList.error();
    const std::vector<DisplayInfo>& list = displayList.value();
    if (list.empty())
        return startError("Kein Bildschirm gefunden.");
    if (arguments.kind == RecordArguments::Kind::window) {
        auto windowList = desktop.windows()->list();
        if (!windowList)
            return windowList.error();
        for (const WindowInfo& window : windowList.value())
            if (window.windowID == arguments.windowID) {
                resolved.screen = Recorder::Source::forWindow(window, list.front());
                return resolved;
            }
        return startError("Fenster " + std::to_string(arguments.windowID) + " gibt es nicht.");
    }
    if (arguments.number > static_cast<int>(list.size()))
        return startError("Bildschirm " + std::to_string(arguments.number) + " gibt es nicht.");
    const DisplayInfo& display = list[static_cast<size_t>(arguments.number) - 1];
    if (arguments.kind == RecordArguments::Kind::display) {
        resolved.screen = Recorder::Source::forDisplay(display);
        return resolved;
    }
    const Rect& region = arguments.region;
    if (region.x < 0 || region.y < 0 || region.maxX() > display.bounds.width ||
        region.maxY() > display.bounds.height)
        return startError("Der Ausschnitt liegt nicht ganz auf Bildschirm " +
                          std::to_string(arguments.number) + ".");
    resolved.screen = Recorder::Source::forRegion(display, region);
    return resolved;
}

// Wayland: the system's dialog chooses the monitor or window; a region lies on that monitor.
// The session comes back only when the user chose; the dialog's token is kept for next time.
Result<std::shared_ptr<ScreenCastSession>> chooseInDialog(const RecordArguments& arguments,
                                                          ScreenCastService& service) {
    ScreenCastRequest request;
    request.type = arguments.kind == RecordArguments::Kind::window ? ScreenCastSourceType::window
                                                                   : ScreenCastSourceType::monitor;
    if (Result<ScreenCastAvailability> offered = service.availability(); !offered)
        return offered.error();
    else if (!offered.value().offers(request.type))
        return Error{request.type == ScreenCastSourceType::window
                         ? "Dieser Desktop bietet keine Fensteraufnahme an."
                         : "Dieser Desktop bietet keine Bildschirmaufnahme an."};
    request.restoreToken = storedRestoreToken(request.type);
    std::optional<Result<std::optional<std::shared_ptr<ScreenCastSession>>>> answer;
    QEventLoop waiting;
    service.open(request, [&](Result<std::optional<std::shared_ptr<ScreenCastSession>>> opened) {
        answer.emplace(std::move(opened));
        waiting.quit();
    });
    if (!answer)
        waiting.exec();
    if (!answer->ok())
        return answer->error();
    if (!answer->value())
        return Error{"Auswahl im Dialog des Systems abgebrochen."};
    std::shared_ptr<ScreenCastSession> session = *std::move(*answer).value();
    storeRestoreToken(session->sourceType(), session->restoreToken());
    return session;
}

Result<Recorder::Source> screenCastSource(const RecordArguments& arguments,
                                          const ScreenCastSession& session) {
    const DisplayInfo display = screenCastDisplay(session);
    if (arguments.kind != RecordArguments::Kind::region)
        return Recorder::Source::forDisplay(display);
    const Rect& region = arguments.region;
    if (region.x < 0 || region.y < 0 || region.maxX() > display.bounds.width ||
        region.maxY() > display.bounds.height)
        return startError("Der Ausschnitt liegt nicht ganz auf dem gewählten Bildschirm (" +
                          std::to_string(session.width()) + "\u00d7" +
                          std::to_string(session.height()) + ").");
    return Recorder::Source::forRegion(display, region);
}

// Runs the event loop until the recording has been stopped and finished; prints the result.
// `begin` starts the recorder, `stop` stops it with a completion that returns the exit status.
class RecordingSession {
public:
    using Stop = std::function<void(std::function<void(int)>)>;

    RecordingSession(std::optional<double> seconds, std::function<std::string()> statusText,
                     Stop stop)
        : seconds_(seconds), statusText_(std::move(statusText)), stop_(std::move(stop)) {}

    int run() {
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, [this] {
            if (receivedSignal.load() != 0)
                requestStop();
        });
        poll.start();
        QTimer status;
        if (isatty(STDERR_FILENO)) {
            status.setInterval(500);
            QObject::connect(&status, &QTimer::timeout, [this] {
                if (!stopping_)
                    std::cerr << "\r" << statusText_() << "\x1b[K" << std::flush;
            });
            status.start();
        }
        QTimer limit;
        if (seconds_) {
            limit.setSingleShot(true);
            // A coarse timer of 20 s or more fires on a whole second, up to half a second
            // off the length asked for.
            limit.setTimerType(Qt::PreciseTimer);
            QObject::connect(&limit, &QTimer::timeout, [this] { requestStop(); });
            limit.start(static_cast<int>(std::ceil(*seconds_ * 1000)));
        }
        return QCoreApplication::exec();
    }

    void requestStop() {
        if (stopping_)
            return;
        stopping_ = true;
        clearStatusLine();
        stop_([this](int status) {
            // A recording that a lost sound or X server ended is finished all the same, but
            // it is not what was asked for.
            QCoreApplication::exit(endedByItself_ && status == exitSuccess ? exitFailure : status);
        });
    }

    // A capture that ended by itself: says why, then stops and finishes the recording.
    void endByItself(const Error& error) {
        if (stopping_)
            return;
        clearStatusLine();
        std::cerr << "Aufnahme abgebrochen: " << error.message << "\n";
        endedByItself_ = true;
        requestStop();
    }

private:
    std::optional<double> seconds_;
    std::function<std::string()> statusText_;
    Stop stop_;
    bool stopping_ = false;
    bool endedByItself_ = false;
};

// The session's stop: stops the recorder, then prints its result and folder, or why it could
// not be finished.
template <typename AnyRecorder, typename ResultText>
RecordingSession::Stop stopAndPrint(AnyRecorder& recorder, ResultText resultText) {
    return [&recorder, resultText](std::function<void(int)> done) {
        recorder.stop([&recorder, resultText, done](Result<typename AnyRecorder::Stats> result) {
            if (!result) {
                std::cerr << "Fehler beim Abschließen: " << result.error().message << "\n";
                done(exitFailure);
                return;
            }
            std::cout << resultText(result.value()) << "\n" << recorder.folder().string() << "\n";
            done(exitSuccess);
        });
    };
}

fs::path chooseFolder(const RecordArguments& arguments) {
    if (arguments.folder)
        return fs::absolute(*arguments.folder);
    return ensureRecordingsRoot() / recordingFolderName(std::chrono::system_clock::now());
}

// A recording that never started leaves no empty folder behind.
void removeIfEmpty(const fs::path& folder) {
    std::error_code ignored;
    if (fs::is_directory(folder, ignored) && fs::is_empty(folder, ignored))
        fs::remove(folder, ignored);
}

int failStart(const std::string& message, const fs::path& folder) {
    removeIfEmpty(folder);
    std::cerr << "Start fehlgeschlagen: " << message << "\n";
    return exitFailure;
}

} // namespace

RecordArguments parseRecordArguments(const std::vector<std::string>& args) {
    RecordArguments parsed;
    bool haveSource = false;
    bool haveFps = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw UsageError(arg + " braucht einen Wert");
            return args[++i];
        };
        auto source = [&](RecordArguments::Kind kind) {
            if (haveSource)
                throw UsageError("nur eine Quelle angeben: " + arg);
            haveSource = true;
            parsed.kind = kind;
        };
        if (arg == "--display" || arg == "--device") {
            source(arg == "--display" ? RecordArguments::Kind::display
                                      : RecordArguments::Kind::device);
            parsed.number = parsePositive(value(), arg);
        } else if (arg == "--window") {
            source(RecordArguments::Kind::window);
            parsed.windowID = parseWindowID(value());
        } else if (arg == "--region") {
            source(RecordArguments::Kind::region);
            const std::string& text = value();
            size_t colon = text.find(':');
            if (colon == std::string::npos)
                throw UsageError("--region erwartet N:X,Y,W,H");
            parsed.number = parsePositive(std::string_view(text).substr(0, colon), arg);
            std::vector<double> numbers = parseNumberList(text.substr(colon + 1), arg);
            if (numbers.size() != 4)
                throw UsageError("--region erwartet N:X,Y,W,H");
            for (double number : numbers)
                if (number != std::floor(number))
                    throw UsageError("--region erwartet ganze Punkte");
            if (numbers[2] < 2 || numbers[3] < 2)
                throw UsageError("--region: der Ausschnitt ist zu klein");
            parsed.region = Rect{numbers[0], numbers[1], numbers[2], numbers[3]};
        } else if (arg == "--fps") {
            if (haveFps)
                throw UsageError("--fps ist doppelt angegeben");
            haveFps = true;
            const std::string& text = value();
            if (text != "60" && text != "30")
                throw UsageError("--fps erlaubt 60 oder 30");
            parsed.fps = text == "60" ? 60 : 30;
        } else if (arg == "--no-system-audio") {
            parsed.systemAudio = false;
        } else if (arg == "--no-microphone") {
            parsed.microphone = false;
        } else if (arg == "--webcam") {
            parsed.webcam = true;
        } else if (arg == "--seconds") {
            if (parsed.seconds)
                throw UsageError("--seconds ist doppelt angegeben");
            double seconds = parseNumber(value(), arg);
            if (!(seconds > 0))
                throw UsageError("--seconds braucht eine Dauer über 0");
            parsed.seconds = seconds;
        } else if (arg == "--folder") {
            if (parsed.folder)
                throw UsageError("--folder ist doppelt angegeben");
            const std::string& text = value();
            if (text.empty())
                throw UsageError("--folder braucht einen Ordner");
            parsed.folder = fs::path(text);
        } else if (arg.starts_with("--")) {
            throw UsageError("unbekannte Option " + arg);
        } else {
            throw UsageError("unerwartetes Argument " + arg);
        }
    }
    if (!haveSource)
        throw UsageError("die Quelle fehlt (--display, --window, --region oder --device)");
    return parsed;
}

namespace {

int recordDevice(const RecordArguments& arguments, const DeviceRecorder::Device& device,
                 const fs::path& folder, const LinuxPlatform& desktop) {
    DeviceRecorder recorder(device, arguments.microphone, arguments.webcam, folder,
                            desktop.cameras(), desktop.sounds());
    if (auto started = recorder.start(); !started)
        return failStart(started.error().message, folder);
    RecordingSession session(
        arguments.seconds,
        [&recorder] {
            return deviceRunningStatusText(statsOf(recorder.snapshot()), recorder.deviceName());
        },
        stopAndPrint(recorder, [&recorder](const DeviceRecorder::Stats& stats) {
            return deviceResultText(statsOf(stats)) +
                   "\nOrdner: " + recorder.folder().filename().string();
        }));
    recorder.onStreamError = [&session](const Error& error) {
        session.endByItself(error);
    };
    return session.run();
}

int recordScreen(const RecordArguments& arguments, const Recorder::Source& source,
                 const fs::path& folder, CaptureServices services) {
    Recorder::Options options;
    options.source = source;
    options.excludedApplications = {static_cast<uint32_t>(getpid())};
    options.fps = arguments.fps;
    options.systemAudio = arguments.systemAudio;
    options.microphone = arguments.microphone;
    options.webcam = arguments.webcam;

    Recorder recorder(options, folder, std::move(services));
    if (auto started = recorder.start(); !started)
        return failStart(started.error().message, folder);
    RecordingSession session(
        arguments.seconds, [&recorder] { return runningStatusText(statsOf(recorder.snapshot())); },
        stopAndPrint(recorder, [&recorder](const Recorder::Stats& stats) {
            return recordResultText(statsOf(stats), recorder.folder());
        }));
    recorder.onStreamError = [&session](const Error& error) {
        session.endByItself(error);
    };
    return session.run();
}

} // namespace

int runRecord(const std::vector<std::string>& args) {
    const RecordArguments arguments = parseRecordArguments(args);

    std::unique_ptr<QCoreApplication> eventLoop = makeEventLoop();

    fs::path folder;
    try {
        if (arguments.folder && fs::exists(*arguments.folder))
            return failStart("Der Ordner „" + arguments.folder->string() + "“ existiert schon.",
                             {});
        folder = chooseFolder(arguments);
    } catch (const std::exception& error) {
        return failStart(error.what(), {});
    }

    auto desktop = LinuxPlatform::open();
    if (!desktop)
        return failStart(desktop.error().message, {});
    if (desktop.value().backend() == CaptureBackend::wayland &&
        arguments.kind != RecordArguments::Kind::device) {
        auto session = chooseInDialog(arguments, *desktop.value().screenCast());
        if (!session)
            return failStart(session.error().message, {});
        auto source = screenCastSource(arguments, *session.value());
        if (!source)
            return failStart(source.error().message, {});
        StopSignals stopSignals;
        receivedSignal.store(0);
        return recordScreen(arguments, source.value(), folder,
                            desktop.value().captureServices(session.value()));
    }
    auto source = resolveSource(arguments, desktop.value());
    if (!source)
        return failStart(source.error().message, {});

    StopSignals stopSignals;
    receivedSignal.store(0);
    if (source.value().device)
        return recordDevice(arguments, *source.value().device, folder, desktop.value());
    return recordScreen(arguments, *source.value().screen, folder,
                        desktop.value().captureServices());
}

} // namespace spulwerk::cli
