// spulwerk-cli: the engine from the command line.
#include "base/Log.h"
#include "cli/CheckCommand.h"
#include "cli/CommandLine.h"
#include "cli/DemoCommand.h"
#include "cli/ExportCommand.h"
#include "cli/InspectCommand.h"
#include "cli/RecordCommand.h"
#include "cli/SourcesCommand.h"
#include "cli/StillCommand.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace spulwerk::cli;

struct Command {
    const char* name;
    const char* const* usage;
    std::function<int(const std::vector<std::string>&)> run;
};

const std::vector<Command>& commands() {
    // In the order a user needs them: what to record, recording, checking, the studio video,
    // single frames, what the studio computes, and the synthetic folder to try it without.
    static const std::vector<Command> list = {
        {"sources", &sourcesUsage, runSources}, {"record", &recordUsage, runRecord},
        {"check", &checkUsage, runCheck},       {"export", &exportUsage, runExport},
        {"still", &stillUsage, runStill},       {"inspect", &inspectUsage, runInspect},
        {"demo", &demoUsage, runDemo},
    };
    return list;
}

void printUsage(std::ostream& out) {
    out << "Spulwerk – Bildschirmaufnahme mit Studio-Editor, Befehlszeile\n\n"
           "Aufruf:\n";
    for (const Command& command : commands())
        out << *command.usage;
    out << "  spulwerk-cli --help, spulwerk-cli BEFEHL --help\n"
           "      Zeigt diese Hilfe oder die eines Befehls.\n"
           "  spulwerk-cli --version\n"
           "      Zeigt die Version.\n"
           "\n"
           "Optionen mit Wert gehen als --option WERT oder --option=WERT.\n";
}

bool isHelp(const std::string& arg) {
    return arg == "--help" || arg == "-h";
}

// "--option=value" becomes "--option" "value", so that every command's parser sees one form.
std::vector<std::string> splitOptionValues(const std::vector<std::string>& args) {
    std::vector<std::string> split;
    for (const std::string& arg : args) {
        const size_t equals = arg.find('=');
        if (arg.starts_with("--") && equals != std::string::npos && equals > 2) {
            split.push_back(arg.substr(0, equals));
            split.push_back(arg.substr(equals + 1));
        } else {
            split.push_back(arg);
        }
    }
    return split;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        printUsage(std::cerr);
        return exitUsage;
    }
    if (isHelp(args[0]) || args[0] == "help") {
        printUsage(std::cout);
        return exitSuccess;
    }
    if (args[0] == "--version" || args[0] == "-V") {
        std::cout << "spulwerk-cli " SPULWERK_VERSION "\n";
        return exitSuccess;
    }
    for (const Command& command : commands()) {
        if (args[0] != command.name)
            continue;
        const std::vector<std::string> rest =
            splitOptionValues(std::vector<std::string>(args.begin() + 1, args.end()));
        if (std::any_of(rest.begin(), rest.end(), isHelp)) {
            std::cout << "Aufruf:\n" << *command.usage;
            return exitSuccess;
        }
        int status;
        try {
            status = command.run(rest);
        } catch (const UsageError& error) {
            // One line and where to read more: the whole usage would bury the reason.
            std::cerr << "spulwerk-cli " << command.name << ": " << error.what()
                      << " (mehr mit \u201espulwerk-cli " << command.name << " --help\u201c)\n";
            status = exitUsage;
        }
        spulwerk::Log::flush();
        return status;
    }
    std::cerr << "spulwerk-cli: unbekannter Befehl \u201e" << args[0]
              << "\u201c (mehr mit \u201espulwerk-cli --help\u201c)\n";
    return exitUsage;
}
