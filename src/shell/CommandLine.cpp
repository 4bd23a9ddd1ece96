/*
 * Turns the arguments into one Command value, or a message for the user, without running anything.
 * ArgumentReader walks the arguments once, splitting off attached values; parseCommandLine matches
 * options first, then bare words against the command table or the chosen command's operands, and
 * collects what it finds in locals. Which of these may go together is checked only after the loop,
 * so options may stand before or after the command. The usage and version texts are built here
 * too.
 */
#include "shell/CommandLine.h"

#include "platform/error/Try.h"

#include <optional>
#include <utility>

namespace kelo::shell {
namespace {

constexpr std::string_view bundleResource = "main.jsbundle";

// One option and its value, from "--name", "--name VALUE" or "--name=VALUE".
class ArgumentReader {
public:
    explicit ArgumentReader(std::span<const char* const> arguments)
        : m_arguments(arguments)
    {
    }

    bool atEnd() const { return m_next == m_arguments.size(); }

    // The next argument's option name; an attached "=VALUE" is kept for `value`.
    std::string_view nextOption()
    {
        // Needs atEnd() to be false, as the index is not checked here.
        std::string_view argument = m_arguments[m_next++];
        m_attachedValue.reset();
        // Splits at the first equals sign only, and only behind two dashes: "--eval=a=b" gives
        // "--eval" and "a=b", while the operand "a=b" stays whole.
        if (const auto equals = argument.find('='); argument.starts_with("--") && equals != std::string_view::npos) {
            m_attachedValue = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
        }
        return argument;
    }

    std::expected<std::string, std::string> value(std::string_view option, std::string_view what)
    {
        // Taking the attached value out makes hasUnusedValue false again. "--bundle=" counts as
        // having a value, the empty text.
        if (m_attachedValue)
            return std::string(*std::exchange(m_attachedValue, std::nullopt));
        if (atEnd())
            return std::unexpected(std::string(option) + " needs " + std::string(what));
        // The next argument is taken whatever it looks like, which lets "--eval -" and "--eval -1"
        // through although their values begin with a dash.
        return std::string(m_arguments[m_next++]);
    }

    // An "=VALUE" given to an option that takes none.
    bool hasUnusedValue() const { return m_attachedValue.has_value(); }

private:
    std::span<const char* const> m_arguments;
    std::size_t m_next = 0;
    // A view into the argument's own characters, so the arguments must outlive the reader.
    std::optional<std::string_view> m_attachedValue;
};

// One row of the command table; the number of operand names is also the number of operands the
// command requires.
struct CommandWord {
    std::string_view word;
    RunCommand::Action action;
    std::vector<std::string_view> operands; // their names, for the usage and errors
};

const CommandWord commandWords[] = {
    {"status", RunCommand::Action::Status, {}},
    {"connect", RunCommand::Action::Connect, {"SERVER", "USER"}},
    {"disconnect", RunCommand::Action::Disconnect, {}},
    {"remove", RunCommand::Action::Remove, {}},
    {"ping", RunCommand::Action::Ping, {"HOST"}},
};

// Matches the whole word, case included; the pointer stays valid because the table is static.
const CommandWord* commandWord(std::string_view word)
{
    for (const auto& command : commandWords) {
        if (command.word == word)
            return &command;
    }
    return nullptr;
}

} // namespace

std::expected<Command, std::string> parseCommandLine(std::span<const char* const> arguments)
{
    platform::ApplicationOptions options;
    // Set by the three options that shape an application run, so they can be refused beside a
    // command or --eval.
    bool runOptionGiven = false;
    std::optional<std::string> expression;
    const CommandWord* command = nullptr;
    std::vector<std::string> operands;
    bool json = false;

    ArgumentReader reader(arguments);
    while (!reader.atEnd()) {
        const std::string_view option = reader.nextOption();
        // Returns at once, so nothing after it is read and the checks below the loop are skipped;
        // an error in an earlier argument still comes first.
        if (option == "--help" || option == "-h") {
            if (reader.hasUnusedValue())
                return std::unexpected(std::string(option) + " takes no value");
            return ShowHelp {};
        } else if (option == "--version") {
            if (reader.hasUnusedValue())
                return std::unexpected("--version takes no value");
            return ShowVersion {};
        } else if (option == "--headless") {
            if (reader.hasUnusedValue())
                return std::unexpected("--headless takes no value");
            options.headless = true;
            runOptionGiven = true;
        } else if (option == "--bundle") {
            auto file = KELO_TRY(reader.value(option, "a bundle file"));
            options.resourceOverrides.insert_or_assign(std::string(bundleResource), file);
            runOptionGiven = true;
        } else if (option == "--resources") {
            auto directory = KELO_TRY(reader.value(option, "a directory"));
            options.resourceDirectory = directory;
            runOptionGiven = true;
        } else if (option == "--eval") {
            auto text = KELO_TRY(reader.value(option, "an expression"));
            expression = std::move(text);
        } else if (option == "--json") {
            if (reader.hasUnusedValue())
                return std::unexpected("--json takes no value");
            json = true;
        } else if (option.starts_with('-')) {
            // This test comes before the operands, so a server, user or host that begins with a
            // dash is refused.
            return std::unexpected("unknown option " + std::string(option));
        } else if (!command && operands.empty() && commandWord(option)) {
            // A command word counts only until a command is chosen: in "connect status guest",
            // "status" is the server and "guest" the user.
            command = commandWord(option);
        } else if (command && operands.size() < command->operands.size()) {
            operands.emplace_back(option);
        } else {
            return std::unexpected("unexpected argument \"" + std::string(option) + "\"");
        }
    }
    if (command) {
        if (runOptionGiven || expression)
            return std::unexpected(std::string(command->word) + " takes no option but --json");
        // Names the first operand still missing: after "connect office" one is present, so index 1
        // gives "connect needs USER".
        if (operands.size() < command->operands.size())
            return std::unexpected(std::string(command->word) + " needs " + std::string(command->operands[operands.size()]));
        return RunCommand {command->action, std::move(operands), json};
    }
    if (json)
        return std::unexpected("--json goes with a command (status, connect, disconnect, remove, ping)");
    if (expression) {
        // Checked after the command and --json cases, so here the only possible conflict is with
        // the run options.
        if (runOptionGiven)
            return std::unexpected("--eval runs no application and takes no other option");
        return EvaluateExpression {std::move(*expression)};
    }
    return RunApplication {std::move(options)};
}

// The commands are written out by hand here, and in the --json error above, so a new row in
// commandWords has to be added to both.
std::string usage(std::string_view programName)
{
    const std::string name(programName);
    return "Usage: " + name + " [--headless] [--bundle FILE] [--resources DIR]\n"
        + "       " + name + " --eval EXPRESSION\n"
        + "       " + name + " status | connect SERVER USER | disconnect | remove | ping HOST  [--json]\n"
        + "       " + name + " --help | --version\n"
        + "\n"
        + "Runs the Kelo application. Without a display it runs headless and writes each\n"
        + "rendering of its interface to standard output; SIGINT or SIGTERM ends it.\n"
        + "\n"
        + "  --headless         run without a window\n"
        + "  --bundle FILE      run the script bundle FILE in place of the installed one\n"
        + "  --resources DIR    use DIR in place of the installed resources\n"
        + "  --eval EXPRESSION  print the JSON value of a script expression (await allowed)\n"
        + "                     as the last line of output, without a window or bundle;\n"
        + "                     \"-\" reads the expression from standard input, where a\n"
        + "                     secret stays out of the process's arguments\n"
        + "\n"
        + "Commands (words for people; with --json one JSON object for scripts; the status\n"
        + "is 0 only when the command did what it says):\n"
        + "  status               the VPN's state\n"
        + "  connect SERVER USER  start the VPN and wait until it is up; the password is\n"
        + "                       asked on the terminal without echo, or read as a line\n"
        + "                       from standard input when that is not a terminal\n"
        + "  disconnect           stop the VPN and wait until it is down\n"
        + "  remove               remove the saved VPN configuration and its password\n"
        + "  ping HOST            the round trip of one ICMP echo to HOST\n"
        + "\n"
        + "  --help             print this help\n"
        + "  --version          print the version\n";
}

std::string_view version()
{
    return KELO_VERSION;
}

std::string versionLine()
{
    return "kelo " + std::string(version());
}

} // namespace kelo::shell
