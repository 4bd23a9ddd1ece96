// The element tree that the bundle's root component renders, as plain data.
//
// Element types: View (children stacked vertically, or in a row with `direction: "row"`),
// Text (`text`, `style`), TextInput (`value`, `placeholder`, `secure`, `readOnly`,
// `accessibleLabel`, `onChangeText`, `onSubmit`), Button (`title`, `onPress`, `disabled`,
// `style`, `confirm`), Banner (`text`); how a display shows them: gtk/ElementWidget.h.
// An event-handler property holds its handler number,
// the dictionary { handler: N }, for `Bridge::dispatchEvent`.
// Plain values; any thread.
#pragma once

#include "platform/script/ScriptValue.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::runtime {

struct Element {
    std::string type;
    platform::ScriptDictionary props;
    std::vector<Element> children;

    // From the script form { type, props, children }; none when the value is not one.
    static std::optional<Element> fromScript(const platform::ScriptValue&);

    const platform::ScriptValue* prop(std::string_view name) const;
    std::string textProp(std::string_view name) const; // "" when absent or not a text
    bool flagProp(std::string_view name) const; // false when absent or not a boolean
    std::optional<int> handlerProp(std::string_view name) const;

    friend bool operator==(const Element&, const Element&) = default;
};

// A stable, readable rendering for a terminal, one element per line, children indented.
// Secure inputs show bullets in place of their value.
std::string renderText(const Element&);

} // namespace kelo::runtime
