// Which windows the source list offers and how it names them: ordinary windows large enough to
// be worth recording, never our own, grouped by application. Pure, so the rules are testable
// without a display server.
#pragma once

#include "platform/WindowList.h"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>

namespace spulwerk {

namespace detail {

// UTF-8 to lower-case wide characters, for comparing without regard to letter case. Bytes that
// are not valid UTF-8 stand for themselves, so no input can fail.
inline std::wstring foldedWide(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
        uint32_t code = extra == 0 ? byte : (byte & (0x3F >> extra));
        bool valid = byte < 0x80 || (byte >= 0xC0 && i + extra < text.size());
        for (int k = 1; valid && k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid) {
            code = byte;
            extra = 0;
        }
        out.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(code))));
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

// Case-insensitive order in the collation of the process's locale (the application sets it
// from the environment at start).
inline int compareFolded(const std::string& a, const std::string& b) {
    return std::wcscoll(foldedWide(a).c_str(), foldedWide(b).c_str());
}

} // namespace detail

// The windows worth offering, sorted by application name and then title (both compared
// without regard to letter case). ownPid identifies our own windows; a window without a pid
// counts as ours when ownPid is missing too, so an unidentifiable program never lists itself.
inline std::vector<WindowInfo> shareableWindows(const std::vector<WindowInfo>& windows,
                                                std::optional<uint32_t> ownPid) {
    std::vector<WindowInfo> kept;
    for (const WindowInfo& window : windows) {
        if (window.layer != 0)
            continue;
        if (window.frame.width < 200 || window.frame.height < 150)
            continue;
        bool untitled = !window.title || window.title->empty();
        if (untitled && (window.frame.width < 400 || window.frame.height < 300))
            continue;
        if (window.pid == ownPid)
            continue;
        kept.push_back(window);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const WindowInfo& a, const WindowInfo& b) {
        int byApplication = detail::compareFolded(a.applicationName, b.applicationName);
        if (byApplication != 0)
            return byApplication < 0;
        return detail::compareFolded(a.title.value_or(""), b.title.value_or("")) < 0;
    });
    return kept;
}

// The source list's entry: application, an en dash, the title or "(ohne Titel)".
inline std::string windowLabel(const WindowInfo& window) {
    std::string application = window.applicationName.empty() ? "?" : window.applicationName;
    std::string title = window.title && !window.title->empty() ? *window.title : "(ohne Titel)";
    return application + " \u2013 " + title;
}

} // namespace spulwerk
