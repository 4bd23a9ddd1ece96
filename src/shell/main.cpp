// kelo: the process entry. It wires the platform services first, in this one place
// (modules/SystemServices.h: the keychain, the VPN manager, the ICMP echo sockets, and the
// environment variables they depend on), and installs them for the script runtime's modules
// (modules/ModuleServices.h) before any runtime or thread exists. Then the command line picks
// what to do (CommandLine.h); the commands are given the services, and running the
// application hands the unchanged arguments to the application main function.
#include "modules/SystemServices.h"
#include "platform/app/Application.h"
#include "runtime/ScriptEngineModule.h"
#include "shell/CommandLine.h"
#include "shell/Commands.h"
#include "shell/Evaluation.h"

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <type_traits>
#include <variant>

using namespace kelo;

int main(int argc, char** argv)
{
    const std::string programName = std::filesystem::path(argc > 0 ? argv[0] : "kelo").filename().string();
    modules::installModuleServices(modules::systemServices());
    auto command = shell::parseCommandLine(std::span<const char* const>(argv, argc).subspan(argc > 0 ? 1 : 0));
    if (!command) {
        std::fprintf(stderr, "%s: %s\n\n%s", programName.c_str(), command.error().c_str(), shell::usage(programName).c_str());
        return 2;
    }
    return std::visit(
        [&](auto& what) {
            using What = std::decay_t<decltype(what)>;
            if constexpr (std::is_same_v<What, shell::ShowHelp>) {
                std::fputs(shell::usage(programName).c_str(), stdout);
                return 0;
            } else if constexpr (std::is_same_v<What, shell::ShowVersion>) {
                std::puts(shell::versionLine().c_str());
                return 0;
            } else if constexpr (std::is_same_v<What, shell::RunCommand>) {
                return shell::runCommand(what, modules::installedModuleServices());
            } else if constexpr (std::is_same_v<What, shell::EvaluateExpression>) {
                return shell::evaluateExpression(std::move(what.expression));
            } else {
                // GTK first. The script engine and the system's services then load on threads of
                // their own once GTK has loaded its own modules (its graphics drivers, the
                // settings backend), while it goes on setting up its style: started earlier,
                // they hold the loader's lock while GTK waits for it.
                platform::loadDisplayComponent(what.options);
                what.options.displayModulesLoaded = [] {
                    runtime::prepareScriptEngine();
                    modules::prepareSystemServices();
                };
                return platform::applicationMain(argc, argv, std::move(what.options));
            }
        },
        *command);
}
