/*
 * Finds a name for the machine that can be shown to people, trying two files under a root
 * directory in order of preference. Each file is read whole and its text goes to a parser that
 * touches no file: a character-by-character state machine for the assignments in the first, a line
 * scan for the second. Both parsers return strings of their own, so a result outlives the file
 * text. A candidate must also pass a UTF-8 check, and a call leaves no state behind.
 */
#include "platform/hardware/Host.h"

#include "platform/hardware/FileContents.h"

#include <glib.h>

#include <string_view>
#include <utility>

namespace kelo::platform {
namespace {

// Relative on purpose: joining a path that starts with `/` would discard the root in front of it.
constexpr std::string_view machineInfoPath = "etc/machine-info";
constexpr std::string_view hostnamePath = "etc/hostname";
constexpr std::string_view prettyHostnameKey = "PRETTY_HOSTNAME";

constexpr std::string_view whiteSpace = " \t\r\n";

bool isNewline(char c)
{
    return c == '\n' || c == '\r';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The result is a view into `text`, valid no longer than it. For " a b \n" the first kept index is
// 1 and the last is 3, so the length is 3 - 1 + 1 = 3: "a b".
std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(whiteSpace);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(whiteSpace) - first + 1);
}

// The value last assigned to key in an environment-like file, read the way systemd reads
// machine-info: `#` starts a comment line; values are unquoted (trailing blanks dropped, `\`
// takes the next character literally), 'single-quoted' (verbatim) or "double-quoted" (`\` escapes
// only " \ ` and $, elsewhere it stays); adjacent pieces concatenate; `\` before a newline
// continues the value on the next line; CR counts as a newline.
std::optional<std::string> environmentValue(std::string_view text, std::string_view key)
{
    // A closing quote leads back to `preValue`, which is how the next piece joins on and why
    // blanks between pieces vanish. In `value` a quote is an ordinary character.
    enum class State {
        preKey,
        key,
        comment,
        preValue,
        value,
        valueEscape,
        singleQuoted,
        doubleQuoted,
        doubleQuotedEscape,
    };
    State state = State::preKey;
    std::string currentKey;
    std::string value;
    std::size_t valueLength = 0; // value.size() without trailing unquoted blanks
    std::optional<std::string> found;

    // Moves the end past any blanks held back so far. `a b` followed by two blanks leaves five
    // characters in `value` but `valueLength` 3, giving "a b".
    const auto keep = [&](char c) {
        value += c;
        valueLength = value.size();
    };
    const auto finishAssignment = [&] {
        // A later assignment replaces an earlier one, even with an empty value.
        if (trimmed(currentKey) == key)
            found = value.substr(0, valueLength);
        currentKey.clear();
        value.clear();
        valueLength = 0;
        state = State::preKey;
    };

    for (const char c : text) {
        switch (state) {
        case State::preKey:
            if (c == '#')
                state = State::comment;
            else if (whiteSpace.find(c) == std::string_view::npos) {
                // Assigned, not appended: this drops what a line without `=` left behind.
                currentKey = c;
                state = State::key;
            }
            break;
        case State::key:
            if (isNewline(c)) // a line without `=` assigns nothing
                state = State::preKey;
            else if (c == '=')
                state = State::preValue;
            else
                currentKey += c;
            break;
        case State::comment:
            if (isNewline(c))
                state = State::preKey;
            break;
        case State::preValue:
            if (isNewline(c))
                finishAssignment();
            else if (c == '\'')
                state = State::singleQuoted;
            else if (c == '"')
                state = State::doubleQuoted;
            else if (c == '\\')
                state = State::valueEscape;
            else if (!isBlank(c)) {
                keep(c);
                state = State::value;
            }
            break;
        case State::value:
            if (isNewline(c))
                finishAssignment();
            else if (c == '\\')
                state = State::valueEscape;
            else if (isBlank(c))
                value += c;
            else
                keep(c);
            break;
        // An escaped blank goes through `keep`, so it survives at the end of a value.
        case State::valueEscape:
            if (!isNewline(c))
                keep(c);
            state = State::value;
            break;
        case State::singleQuoted:
            if (c == '\'')
                state = State::preValue;
            else
                keep(c);
            break;
        case State::doubleQuoted:
            if (c == '"')
                state = State::preValue;
            else if (c == '\\')
                state = State::doubleQuotedEscape;
            else
                keep(c);
            break;
        case State::doubleQuotedEscape:
            if (!isNewline(c)) {
                // `\$` yields `$`, while `\n` typed as two characters stays two characters.
                if (std::string_view("\"\\`$").find(c) == std::string_view::npos)
                    keep('\\');
                keep(c);
            }
            state = State::doubleQuoted;
            break;
        }
    }
    // The last line may lack a newline, or a quote may still be open: what was gathered counts as
    // the value.
    if (state != State::preKey && state != State::key && state != State::comment)
        finishAssignment();
    return found;
}

// hostname(5): the first line that is neither empty nor a comment.
std::optional<std::string> staticHostname(std::string_view text)
{
    while (!text.empty()) {
        const auto end = text.find('\n');
        // Trimmed before the tests, so an indented `#` line is still a comment and a CR before the
        // newline is dropped.
        const auto line = trimmed(text.substr(0, end));
        if (!line.empty() && !line.starts_with('#'))
            return std::string(line);
        // Without this, `end + 1` would wrap to 0 and the loop would never finish.
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

} // namespace

Host Host::currentHost(std::filesystem::path root)
{
    return Host(std::move(root));
}

Host::Host(std::filesystem::path root)
    : m_root(std::move(root))
{
}

std::optional<std::string> Host::localizedName() const
{
    if (const auto machineInfo = readFileContents(m_root / machineInfoPath)) {
        auto prettyName = environmentValue(*machineInfo, prettyHostnameKey);
        // A name that is not UTF-8 cannot be shown as it is: as if there were none.
        if (prettyName && !prettyName->empty() && g_utf8_validate(prettyName->data(), gssize(prettyName->size()), nullptr))
            return prettyName;
    }
    auto hostname = readFileContents(m_root / hostnamePath).and_then(staticHostname);
    // With an explicit length, a NUL byte fails the check too. No further source remains, so a bad
    // name here means no name.
    if (hostname && !g_utf8_validate(hostname->data(), gssize(hostname->size()), nullptr))
        return std::nullopt;
    return hostname;
}

} // namespace kelo::platform
