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
    static const std::vector<Command> list = {
        {"inspect", &inspectUsage, runInspect}, {"record", &recordUsage, runRecord},
        {"sources", &sourcesUsage, runSources}, {"check", &checkUsage, runCheck},
        {"demo", &demoUsage, runDemo},          {"export", &exportUsage, runExport},
        {"still", &stillUsage, runStill},
    };
    return list;
}

void printUsage(std::ostream& out) {
    out << "Spulwerk – Bildschirmaufnahme mit Studio-Editor, Befehlszeile\n\n"
           "Aufruf:\n";
    for (const Command& command : commands())
        out << *command.usage;
    out << "  spulwerk-cli --help\n"
           "      Zeigt diese Hilfe.\n";
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        printUsage(std::cerr);
        return exitUsage;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        printUsage(std::cout);
        return exitSuccess;
    }
    for (const Command& command : commands()) {
        if (args[0] != command.name)
            continue;
        int status;
        try {
            status = command.run(std::vector<std::string>(args.begin() + 1, args.end()));
        } catch (const UsageError& error) {
            std::cerr << "spulwerk-cli " << command.name << ": " << error.what() << "\n\n";
            printUsage(std::cerr);
            status = exitUsage;
        }
        spulwerk::Log::flush();
        return status;
    }
    std::cerr << "spulwerk-cli: unbekannter Befehl \"" << args[0] << "\"\n\n";
    printUsage(std::cerr);
    return exitUsage;
}
