// The command line of `kelo`: what to do, read from the arguments after the program name.
//
//   kelo                      run the application
//   kelo --headless           run it without a window
//   kelo --bundle FILE        run it with FILE as the script bundle
//   kelo --resources DIR      run it with DIR as the resource directory
//   kelo --eval EXPRESSION    print the value of a script expression, without a window or bundle
//   kelo --eval -             the same, the expression read from standard input
//   kelo status               the VPN's state, in words
//   kelo connect SERVER USER  start the VPN to SERVER as USER and wait until it is up
//   kelo disconnect           stop the VPN and wait until it is down
//   kelo remove               remove the saved VPN configuration
//   kelo ping HOST            the round trip to HOST
//     (each command also with --json: its answer as one JSON object)
//   kelo --help               print the usage
//   kelo --version            print the program's name and version
//
// An option's value may also follow it after "=" (--bundle=FILE). An option given twice
// keeps its last value. --help and --version win over everything after them.
#pragma once

#include "platform/app/Application.h"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelo::shell {

struct RunApplication {
    platform::ApplicationOptions options;
};

struct EvaluateExpression {
    std::string expression;
};

// A command for people at a terminal (or scripts, with --json).
struct RunCommand {
    enum class Action {
        Status,
        Connect,
        Disconnect,
        Remove,
        Ping,
    };
    Action action;
    std::vector<std::string> operands; // SERVER USER for connect, HOST for ping
    bool json = false;
};

struct ShowHelp {
};

struct ShowVersion {
};

using Command = std::variant<RunApplication, EvaluateExpression, RunCommand, ShowHelp, ShowVersion>;

// The command, or a message saying what is wrong with the arguments.
[[nodiscard]] std::expected<Command, std::string> parseCommandLine(std::span<const char* const> arguments);

std::string usage(std::string_view programName);

// The project's version ("0.1.0"), and the line --version prints ("kelo 0.1.0", without
// the line's end).
std::string_view version();
std::string versionLine();

} // namespace kelo::shell
