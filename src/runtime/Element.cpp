/*
 * Turns the script's description of a user interface into a tree of plain data, and such a tree
 * into text for a terminal. fromScript is strict about structure: a node needs a text as its type,
 * and one bad child rejects the whole tree. Properties are kept as they come and checked when
 * read: the typed readers build on prop and fall back to an empty text, false or none.
 */
#include "runtime/Element.h"

namespace kelo::runtime {

using platform::ScriptArray;
using platform::ScriptDictionary;
using platform::ScriptValue;

std::optional<Element> Element::fromScript(const ScriptValue& value)
{
    auto* type = value.find("type");
    auto* props = value.find("props");
    auto* children = value.find("children");
    if (!type || !std::holds_alternative<std::string>(type->value))
        return std::nullopt;
    Element element { std::get<std::string>(type->value), {}, {} };
    // Props or children of an unexpected kind count as empty, not as an error.
    if (props) {
        if (auto* dictionary = std::get_if<ScriptDictionary>(&props->value))
            element.props = *dictionary;
    }
    if (children) {
        if (auto* list = std::get_if<ScriptArray>(&children->value)) {
            for (const auto& child : *list) {
                auto converted = fromScript(child);
                if (!converted)
                    return std::nullopt;
                element.children.push_back(std::move(*converted));
            }
        }
    }
    return element;
}

const ScriptValue* Element::prop(std::string_view name) const
{
    // A linear search in which the first entry with the name counts. The pointer leads into props
    // and is good until props changes.
    for (const auto& [key, value] : props) {
        if (key == name)
            return &value;
    }
    return nullptr;
}

std::string Element::textProp(std::string_view name) const
{
    auto* value = prop(name);
    if (!value)
        return {};
    if (auto* text = std::get_if<std::string>(&value->value))
        return *text;
    // Integers are accepted as text too: 42 gives "42". Other kinds, such as a boolean, give an
    // empty text.
    if (auto* integer = std::get_if<std::int64_t>(&value->value))
        return std::to_string(*integer);
    return {};
}

bool Element::flagProp(std::string_view name) const
{
    auto* value = prop(name);
    auto* flag = value ? std::get_if<bool>(&value->value) : nullptr;
    return flag && *flag;
}

std::optional<int> Element::handlerProp(std::string_view name) const
{
    // { handler: 7 } gives 7; a property without an integer under "handler" gives none.
    auto* value = prop(name);
    auto* handler = value ? value->find("handler") : nullptr;
    auto* number = handler ? std::get_if<std::int64_t>(&handler->value) : nullptr;
    if (!number)
        return std::nullopt;
    return static_cast<int>(*number);
}

namespace {

// Expects UTF-8, where the later bytes of a character have the form 10xxxxxx: "é" is 0xC3 0xA9,
// and just the 0xC3 adds a bullet.
std::string bullets(std::string_view text)
{
    std::string shown;
    for (unsigned char c : text) {
        if ((c & 0xc0) != 0x80) // one bullet per character, not per byte
            shown += "\u2022";
    }
    return shown;
}

void renderLine(const Element& element, int depth, std::string& out)
{
    out.append(std::size_t(depth) * 2, ' ');
    if (element.type == "View") {
        out += element.textProp("direction") == "row" ? "View (row)" : "View";
    } else if (element.type == "Text" || element.type == "Banner") {
        out += element.type + ": " + element.textProp("text");
    } else if (element.type == "TextInput") {
        auto value = element.textProp("value");
        out += "TextInput: [" + (element.flagProp("secure") ? bullets(value) : value) + "]";
        // The test uses the real value, not the bullets; the placeholder shows when that value is
        // empty.
        if (value.empty() && !element.textProp("placeholder").empty())
            out += " (" + element.textProp("placeholder") + ")";
    } else if (element.type == "Button") {
        out += "Button: [" + element.textProp("title") + "]";
        if (element.flagProp("disabled"))
            out += " (disabled)";
    } else {
        // A type not listed above shows its bare name, and its children still follow below.
        out += element.type;
    }
    out += '\n';
    for (const auto& child : element.children)
        renderLine(child, depth + 1, out);
}

} // namespace

std::string renderText(const Element& element)
{
    std::string out;
    renderLine(element, 0, out);
    return out;
}

} // namespace kelo::runtime
