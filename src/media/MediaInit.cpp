// FFmpeg's process-wide set-up: its own messages go to our log file, not to the terminal,
// where the user reads our German message about the same failure instead.
#include "media/MediaInit.h"

#include "base/Log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>

namespace spulwerk::media {

namespace {

// A damaged movie can make a decoder complain for every packet; the log keeps the first ones.
constexpr int kMaxLoggedMessages = 200;
std::atomic<int> loggedMessages{0};

void logToFile(void* context, int level, const char* format, va_list arguments) {
    if (level > av_log_get_level())
        return;
    // FFmpeg may write one line in several calls; each thread collects its own.
    thread_local std::string pending;
    thread_local int printPrefix = 1;
    char piece[1024];
    va_list copy;
    va_copy(copy, arguments);
    av_log_format_line2(context, level, format, copy, piece, sizeof piece, &printPrefix);
    va_end(copy);
    pending += piece;
    if (pending.empty() || pending.back() != '\n')
        return;
    pending.pop_back();
    int count = loggedMessages.fetch_add(1);
    if (count < kMaxLoggedMessages)
        Log::write("FFmpeg", pending);
    else if (count == kMaxLoggedMessages)
        Log::write("FFmpeg", "weitere Meldungen werden nicht mehr protokolliert");
    pending.clear();
}

} // namespace

void initialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(logToFile);
    });
}

} // namespace spulwerk::media
