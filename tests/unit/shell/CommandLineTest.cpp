/*
 * Runs tables of argument lists through the command line parser and compares a one-line text form
 * of each outcome. The lists go in without a program name, so an empty list already stands for a
 * plain run. The result, command or error, is flattened into a string, so that one table row pins
 * down both the kind of command chosen and the data it carries. One test holds accepted lines,
 * another the rejected ones with their exact messages, and the last one checks the usage text. The
 * rows share no state, so their order does not matter.
 */
#include "shell/CommandLine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelo::shell {
namespace {

// A command as plain text, so that a table can spell out what each command line means.
std::string describe(const std::expected<Command, std::string>& command)
{
    // The error has to be handled first, because everything below dereferences the expected value.
    if (!command)
        return "error: " + command.error();
    if (std::holds_alternative<ShowHelp>(*command))
        return "help";
    if (std::holds_alternative<ShowVersion>(*command))
        return "version";
    if (const auto* evaluate = std::get_if<EvaluateExpression>(&*command))
        return "eval " + evaluate->expression;
    if (const auto* run = std::get_if<RunCommand>(&*command)) {
        // Indexed by the integer value of the action, so this order must match the order of the
        // enumerators. A new action needs its name here, or the lookup reads past the end of the
        // array.
        static const char* const names[] = {"status", "connect", "disconnect", "remove", "ping"};
        std::string text = std::string("command ") + names[int(run->action)];
        // The brackets show where an operand ends: "alice smith" given as one argument becomes
        // "[alice smith]", while two arguments would become "[alice] [smith]".
        for (const auto& operand : run->operands)
            text += " [" + operand + "]";
        return run->json ? text + " json" : text;
    }
    // std::get throws when the variant holds another alternative, so a new kind of command that is
    // not handled above fails the test instead of being described as a run.
    const auto& options = std::get<RunApplication>(*command).options;
    // The text has a fixed order, whatever order the arguments had: "--headless --bundle b.js
    // --resources res" is described with the resources before the bundle.
    std::string text = "run";
    if (options.headless)
        text += " headless";
    if (options.resourceDirectory)
        text += " resources=" + options.resourceDirectory->string();
    for (const auto& [name, file] : options.resourceOverrides)
        text += " " + name + "=" + file.string();
    return text;
}

[[nodiscard]] std::expected<Command, std::string> parse(const std::vector<const char*>& arguments)
{
    return parseCommandLine(arguments);
}

// Pins down the precedence rules. The last of a repeated option wins, an option that needs a value
// takes the next argument even if that looks like an option, and --help or --version ends the
// parse where it stands, so that a later --nonsense goes unreported and "--version --help" means
// version.
TEST(CommandLineTest, ReadsEveryCommand)
{
    // A value given after "=" runs to the end of the argument, further equal signs and spaces
    // included: "--eval=a == b" evaluates "a == b". Once a command is named, a later command name
    // is an operand, as in "ping status".
    const struct {
        std::vector<const char*> arguments;
        std::string_view command;
    } cases[] = {
        {{}, "run"},
        {{"--headless"}, "run headless"},
        {{"--bundle", "other.jsbundle"}, "run main.jsbundle=other.jsbundle"},
        {{"--bundle=/tmp/a b.js"}, "run main.jsbundle=/tmp/a b.js"},
        {{"--bundle", "first.js", "--bundle", "last.js"}, "run main.jsbundle=last.js"},
        {{"--bundle", "--headless"}, "run main.jsbundle=--headless"},
        {{"--headless", "--bundle", "b.js", "--resources", "res"}, "run headless resources=res main.jsbundle=b.js"},
        {{"--resources=dev/resources"}, "run resources=dev/resources"},
        {{"--eval", "1 + 1"}, "eval 1 + 1"},
        {{"--eval=a == b"}, "eval a == b"},
        {{"--eval", ""}, "eval "},
        {{"--eval", "1", "--eval", "2"}, "eval 2"},
        {{"--help"}, "help"},
        {{"-h"}, "help"},
        {{"--headless", "--help", "--nonsense"}, "help"},
        {{"--eval", "1", "--help"}, "help"},
        {{"--version"}, "version"},
        {{"--headless", "--version", "--nonsense"}, "version"},
        {{"--version", "--help"}, "version"},
        {{"status"}, "command status"},
        {{"status", "--json"}, "command status json"},
        {{"--json", "connect", "vpn.example.net", "alice smith"}, "command connect [vpn.example.net] [alice smith] json"},
        {{"disconnect"}, "command disconnect"},
        {{"remove", "--json"}, "command remove json"},
        {{"ping", "198.18.0.1"}, "command ping [198.18.0.1]"},
        {{"ping", "status"}, "command ping [status]"},
        {{"ping", "x", "--help"}, "help"},
    };
    for (const auto& c : cases) {
        // All rows share one assertion, so the trace is what tells which arguments failed.
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(describe(parse(c.arguments)), c.command);
    }
}

// The first fault from the left is the one reported: "--nonsense --help" is an error, although the
// opposite order would give help. An unknown option is named without its value, and a command that
// lacks operands names the first one missing, so "connect" asks for SERVER and "connect
// vpn.example.net" for USER.
TEST(CommandLineTest, RejectsWhatItDoesNotKnow)
{
    // --eval refuses other options on either side of it, but a command after it brings the
    // command's own message, as the row with "remove" shows.
    const struct {
        std::vector<const char*> arguments;
        std::string_view error;
    } cases[] = {
        {{"--nonsense"}, "error: unknown option --nonsense"},
        {{"--nonsense=1"}, "error: unknown option --nonsense"},
        {{"-x"}, "error: unknown option -x"},
        {{"--headless", "-"}, "error: unknown option -"},
        {{"bundle.js"}, "error: unexpected argument \"bundle.js\""},
        {{"--bundle"}, "error: --bundle needs a bundle file"},
        {{"--resources"}, "error: --resources needs a directory"},
        {{"--eval"}, "error: --eval needs an expression"},
        {{"--headless=yes"}, "error: --headless takes no value"},
        {{"--help=me"}, "error: --help takes no value"},
        {{"--version=2"}, "error: --version takes no value"},
        {{"--eval", "1", "--headless"}, "error: --eval runs no application and takes no other option"},
        {{"--bundle", "b.js", "--eval", "1"}, "error: --eval runs no application and takes no other option"},
        {{"--nonsense", "--help"}, "error: unknown option --nonsense"},
        {{"connect", "vpn.example.net"}, "error: connect needs USER"},
        {{"connect"}, "error: connect needs SERVER"},
        {{"ping"}, "error: ping needs HOST"},
        {{"status", "now"}, "error: unexpected argument \"now\""},
        {{"status", "ping"}, "error: unexpected argument \"ping\""},
        {{"connect", "a", "b", "c"}, "error: unexpected argument \"c\""},
        {{"status", "--headless"}, "error: status takes no option but --json"},
        {{"--eval", "1", "remove"}, "error: remove takes no option but --json"},
        {{"--json"}, "error: --json goes with a command (status, connect, disconnect, remove, ping)"},
        {{"status", "--json=yes"}, "error: --json takes no value"},
        {{"stat"}, "error: unexpected argument \"stat\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(describe(parse(c.arguments)), c.error);
    }
}

TEST(CommandLineTest, UsageNamesTheProgramAndEveryOption)
{
    // A name made up for the test shows that the usage text takes the program name from its
    // argument.
    const std::string text = usage("kelo-dev");
    EXPECT_TRUE(text.starts_with("Usage: kelo-dev ")) << text;
    // Options are searched together with their placeholders, so renaming FILE or DIR in the usage
    // text fails here too.
    for (const std::string_view option : {"--headless", "--bundle FILE", "--resources DIR", "--eval EXPRESSION", "--help", "--version",
             "status", "connect SERVER USER", "disconnect", "remove", "ping HOST", "--json"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
    EXPECT_TRUE(text.ends_with('\n'));
}

} // namespace
} // namespace kelo::shell
