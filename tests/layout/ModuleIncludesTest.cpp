// Every include in src/ follows the module graph: a module includes only itself and the
// modules below it, and only the application and the editor include QtGui or QtWidgets.
// Modules still to be written are in the table already, so their first include is checked.
#include "base/TestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace spulwerk::test {
namespace {

namespace fs = std::filesystem;

// What each module sits on directly; it may include those and everything they sit on.
const std::map<std::string, std::vector<std::string>> sitsOn = {
    {"base", {}},
    {"graphics", {"base"}},
    {"recording", {"base"}},
    {"motion", {"recording"}},
    {"media", {"motion"}},
    {"render", {"media", "graphics"}},
    {"preview", {"render", "platform/linux"}},
    {"checkrender", {"render", "graphics"}},
    {"demo", {"media", "graphics"}},
    {"platform", {"base"}},
    {"platform/x11", {"platform"}},
    {"platform/pulse", {"platform"}},
    {"platform/v4l2", {"platform"}},
    {"platform/unavailable", {"platform"}},
    {"platform/pipewire", {"platform"}},
    {"platform/portal", {"platform"}},
    {"platform/linux",
     {"platform/x11", "platform/pulse", "platform/v4l2", "platform/unavailable",
      "platform/pipewire", "platform/portal"}},
    {"capture", {"recording", "media", "platform", "graphics"}},
    {"flow", {"capture", "render", "checkrender", "platform/linux"}},
    {"studio", {"capture", "render", "checkrender", "preview"}},
    {"editor", {"studio", "preview"}},
    {"app", {"flow", "studio", "editor", "demo", "platform/linux"}},
    {"cli", {"flow", "studio", "demo", "checkrender", "preview", "platform/linux"}},
};

// Everything else below app/ and editor/ runs without a display: QtCore only.
const std::set<std::string> guiModules = {"app", "editor"};

std::set<std::string> allowedFor(const std::string& module) {
    std::set<std::string> allowed{module};
    std::vector<std::string> pending{module};
    while (!pending.empty()) {
        const std::string next = pending.back();
        pending.pop_back();
        for (const std::string& below : sitsOn.at(next))
            if (allowed.insert(below).second)
                pending.push_back(below);
    }
    return allowed;
}

// The table's module a path below src/ belongs to ("platform/x11/X11Displays.h" belongs to
// platform/x11), or nothing when its first folder is no module.
std::optional<std::string> moduleOf(const std::string& path) {
    std::optional<std::string> best;
    for (const auto& [module, below] : sitsOn)
        if (path.starts_with(module + "/") && (!best || module.size() > best->size()))
            best = module;
    return best;
}

bool isSource(const fs::path& file) {
    const std::string ext = file.extension().string();
    return ext == ".h" || ext == ".cpp";
}

// Header names of the Qt module folder (QtGui, QtWidgets) under the Qt include root.
bool isQtHeaderOf(const fs::path& qtRoot, const std::string& qtModule, const std::string& name) {
    if (name.starts_with(qtModule + "/"))
        return true;
    std::error_code ignored;
    return name.find('/') == std::string::npos && fs::exists(qtRoot / qtModule / name, ignored);
}

// One line per include that breaks the graph, for every source file below sourceRoot.
std::vector<std::string> violations(const fs::path& sourceRoot, const fs::path& qtRoot) {
    std::vector<std::string> found;
    static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    for (const auto& entry : fs::recursive_directory_iterator(sourceRoot)) {
        if (!entry.is_regular_file() || !isSource(entry.path()))
            continue;
        const std::string relative = fs::relative(entry.path(), sourceRoot).generic_string();
        const std::optional<std::string> module = moduleOf(relative);
        if (!module) {
            found.push_back(relative + ": its folder is no module of the table");
            continue;
        }
        const std::set<std::string> allowed = allowedFor(*module);
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch match;
            if (!std::regex_search(line, match, include))
                continue;
            const std::string name = match[2];
            const std::string where = relative + ":" + std::to_string(number) + ": ";
            if (const std::optional<std::string> target = moduleOf(name)) {
                if (!allowed.contains(*target))
                    found.push_back(where + *module + " includes " + name + " of " + *target);
            } else if (name.starts_with("../") || name.find("/../") != std::string::npos) {
                found.push_back(where + "includes " + name + " past the module folders");
            }
            if (match[1] == "<" && !guiModules.contains(*module))
                for (const char* qtModule : {"QtGui", "QtWidgets"})
                    if (isQtHeaderOf(qtRoot, qtModule, name))
                        found.push_back(where + *module + " includes " + name + " of " + qtModule +
                                        " (only app and editor may)");
        }
    }
    return found;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += "  " + line + "\n";
    return text;
}

TEST(ModuleIncludes, everyModuleOfSrcIncludesOnlyWhatItSitsOn) {
    const std::vector<std::string> found =
        violations(fs::path(SPULWERK_SOURCE_DIR) / "src", SPULWERK_QT_INCLUDE_ROOT);
    EXPECT_TRUE(found.empty()) << joined(found);
}

TEST(ModuleIncludes, theTableIsAGraphWithoutCycles) {
    for (const auto& [module, below] : sitsOn)
        for (const std::string& other : below) {
            ASSERT_TRUE(sitsOn.contains(other)) << module << " sits on unknown " << other;
            EXPECT_FALSE(allowedFor(other).contains(module)) << module << " <-> " << other;
        }
}

// Each module target's direct links, as the build wrote them: folder -> linked folders.
std::map<std::string, std::set<std::string>> readModuleLinks(const fs::path& file) {
    std::map<std::string, std::set<std::string>> links;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::set<std::string>& linked = links[line.substr(0, colon)];
        std::istringstream words(line.substr(colon + 1));
        for (std::string word; words >> word;)
            linked.insert(word);
    }
    return links;
}

// The modules the files directly in one folder include: `required` outside any #if,
// `conditional` inside one (a backend's include that a build may leave out).
struct FolderIncludes {
    std::set<std::string> required, conditional;
};

FolderIncludes includesOf(const fs::path& folder, const std::string& module,
                          const std::map<std::string, std::set<std::string>>& links) {
    static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    static const std::regex opens(R"(^\s*#\s*if)");
    static const std::regex closes(R"(^\s*#\s*endif)");
    FolderIncludes found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file() || !isSource(entry.path()))
            continue;
        std::ifstream in(entry.path());
        int depth = 0;
        for (std::string line; std::getline(in, line);) {
            std::smatch match;
            if (std::regex_search(line, opens))
                ++depth;
            else if (std::regex_search(line, closes))
                --depth;
            else if (std::regex_search(line, match, include)) {
                std::optional<std::string> target;
                for (const auto& [other, linked] : links)
                    if (match[1].str().starts_with(other + "/") &&
                        (!target || other.size() > target->size()))
                        target = other;
                if (target && *target != module)
                    (depth > 0 ? found.conditional : found.required).insert(*target);
            }
        }
    }
    return found;
}

TEST(ModuleIncludes, everyTargetLinksExactlyTheModulesItIncludes) {
    const auto links = readModuleLinks(SPULWERK_MODULE_LINKS);
    ASSERT_FALSE(links.empty()) << SPULWERK_MODULE_LINKS;
    const fs::path src = fs::path(SPULWERK_SOURCE_DIR) / "src";
    std::vector<std::string> found;
    for (const auto& [module, linked] : links) {
        const FolderIncludes included = includesOf(src / module, module, links);
        for (const std::string& other : included.required)
            if (!linked.contains(other))
                found.push_back(module + " includes " + other + " without linking it");
        for (const std::string& other : linked)
            if (!included.required.contains(other) && !included.conditional.contains(other))
                found.push_back(module + " links " + other + " but includes nothing of it");
    }
    EXPECT_TRUE(found.empty()) << joined(found);
}

// The checker itself, on a planted tree: it must see an upward include, a folder missing
// from the table, a way around the folders and QtGui below the application.
TEST(ModuleIncludes, findsPlantedViolations) {
    TestFolder root;
    const fs::path qt = root.path() / "qt";
    root.write("qt/QtGui/QImage", "");
    root.write("qt/QtCore/QTimer", "");
    root.write("src/render/Fine.cpp", "#include \"render/Fine.h\"\n#include \"media/A.h\"\n"
                                      "#include <QTimer>\n#include \"base/Log.h\"\n");
    root.write("src/media/Up.cpp",
               "#include \"media/A.h\"\n  # include \"render/Composition.h\"\n");
    root.write("src/platform/Back.h", "#include \"recording/Geometry.h\"\n");
    root.write("src/platform/linux/Fine.cpp", "#include \"platform/x11/X11Displays.h\"\n");
    root.write("src/platform/x11/Side.cpp", "#include \"platform/pulse/PulseConnection.h\"\n");
    root.write("src/newthing/X.cpp", "#include \"base/Log.h\"\n");
    root.write("src/capture/Around.cpp", "#include \"../render/Composition.h\"\n");
    root.write("src/studio/Gui.cpp", "#include <QImage>\n#include <QtWidgets/QWidget>\n");
    root.write("src/editor/Gui.cpp", "#include <QImage>\n#include \"studio/Session.h\"\n");
    const std::vector<std::string> found = violations(root.path() / "src", qt);
    const std::vector<std::string> expected = {
        "media/Up.cpp:2: media includes render/Composition.h of render",
        "platform/Back.h:1: platform includes recording/Geometry.h of recording",
        "platform/x11/Side.cpp:1: platform/x11 includes platform/pulse/PulseConnection.h of "
        "platform/pulse",
        "newthing/X.cpp: its folder is no module of the table",
        "capture/Around.cpp:1: includes ../render/Composition.h past the module folders",
        "studio/Gui.cpp:1: studio includes QImage of QtGui (only app and editor may)",
        "studio/Gui.cpp:2: studio includes QtWidgets/QWidget of QtWidgets (only app and editor "
        "may)",
    };
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()),
              std::set<std::string>(expected.begin(), expected.end()))
        << joined(found);
}

} // namespace
} // namespace spulwerk::test
