/*
 * Copies a script value into native data by a recursive walk, and builds script values from native
 * data by visiting the variant. The walk tests for the narrower kinds before it tests for an
 * object, since arrays and functions are objects to the engine too. Depth and array length are
 * bounded; an array that is too long throws through all the levels of the walk, so references held
 * across a recursive call are owned by objects that release them on the way out.
 */
#include "runtime/ScriptValueConversion.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace kelo::runtime {

using platform::ScriptArray;
using platform::ScriptDictionary;
using platform::ScriptValue;

namespace {

// The outermost value has depth 0, so a value at depth 64 is still converted and one at 65 becomes
// none. This also ends the walk of an object that contains itself.
constexpr int maximumDepth = 64;

ScriptValue fromScript(JSCValue* value, int depth)
{
    if (depth > maximumDepth || jsc_value_is_undefined(value) || jsc_value_is_null(value) || jsc_value_is_function(value))
        return {};
    if (jsc_value_is_boolean(value))
        return ScriptValue(bool(jsc_value_to_boolean(value)));
    if (jsc_value_is_number(value)) {
        double number = jsc_value_to_double(value);
        constexpr double limit = 9007199254740992.0; // 2^53: every integer below is exact
        // 3.0 becomes the integer 3, while 3.5 and 1e300 stay doubles. NaN fails the first
        // comparison and infinity the second, so neither reaches the cast, which is undefined for
        // a double out of range.
        if (std::trunc(number) == number && std::fabs(number) <= limit)
            return ScriptValue(static_cast<std::int64_t>(number));
        return ScriptValue(number);
    }
    if (jsc_value_is_string(value)) {
        // The engine's UTF-8 stops at an unpaired surrogate: each becomes U+FFFD first, as
        // for any text that must be Unicode, so the text arrives whole.
        auto wellFormed = ValueRef::adopt(jsc_value_object_invoke_method(value, "toWellFormed", G_TYPE_NONE));
        // When the call gives no string, the original value is read as it is. Otherwise `value`
        // borrows from `wellFormed`, which lives until this block returns.
        if (wellFormed && jsc_value_is_string(wellFormed.get()))
            value = wellFormed.get();
        GBytes* bytes = jsc_value_to_string_as_bytes(value);
        gsize size = 0;
        auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        // The size goes along so that a NUL inside the text does not end it. Empty bytes may have
        // a null data pointer, which std::string must not be given.
        ScriptValue text(std::string(data ? data : "", size));
        g_bytes_unref(bytes);
        return text;
    }
    if (jsc_value_is_array(value)) {
        auto length = ValueRef::adopt(jsc_value_object_get_property(value, "length"));
        const double elements = jsc_value_to_double(length.get());
        // A sparse array may claim billions: bounded before anything is reserved.
        if (!(elements >= 0 && elements <= double(arrayLimit))) {
            char message[128];
            std::snprintf(message, sizeof message, "an array of %.0f elements is more than the %zu a native value may hold", elements, arrayLimit);
            throw ScriptValueTooLarge(message);
        }
        // Between 0 and `arrayLimit` here, so the cast cannot overflow.
        const auto count = static_cast<unsigned>(elements);
        ScriptArray array;
        array.reserve(count);
        // A hole reads as undefined and becomes none, so later elements keep their positions: [1,
        // , 3] gives three entries.
        for (unsigned i = 0; i < count; ++i) {
            auto item = ValueRef::adopt(jsc_value_object_get_property_at_index(value, i));
            array.push_back(fromScript(item.get(), depth + 1));
        }
        return ScriptValue(std::move(array));
    }
    if (jsc_value_is_object(value) && !jsc_value_is_function(value)) {
        ScriptDictionary dictionary;
        // Owned, so that a value too large further down does not leak the names.
        std::unique_ptr<gchar*, decltype(&g_strfreev)> names(jsc_value_object_enumerate_properties(value), &g_strfreev);
        // The engine answers null rather than an empty list when there are no enumerable
        // properties, hence the test of `name` itself.
        for (gchar** name = names.get(); name && *name; ++name) {
            auto property = ValueRef::adopt(jsc_value_object_get_property(value, *name));
            dictionary.emplace_back(*name, fromScript(property.get(), depth + 1));
        }
        return ScriptValue(std::move(dictionary));
    }
    // Reached by what no test above matches, such as a symbol.
    return {};
}

} // namespace

ScriptValue scriptValueFrom(JSCValue* value)
{
    return fromScript(value, 0);
}

// Nested values come back through this function, one call per level. The array or object being
// filled keeps its own hold on each entry, so the temporary reference may go at the end of the
// statement.
ValueRef scriptValueTo(JSCContext* context, const ScriptValue& value)
{
    struct Visitor {
        JSCContext* context;
        ValueRef operator()(std::monostate) const { return ValueRef::adopt(jsc_value_new_undefined(context)); }
        ValueRef operator()(bool b) const { return ValueRef::adopt(jsc_value_new_boolean(context, b)); }
        // Script numbers are doubles, so an integer beyond 2^53 may be rounded: 9007199254740993
        // arrives as 9007199254740992.
        ValueRef operator()(std::int64_t i) const { return ValueRef::adopt(jsc_value_new_number(context, double(i))); }
        ValueRef operator()(double d) const { return ValueRef::adopt(jsc_value_new_number(context, d)); }
        ValueRef operator()(const std::string& s) const { return newString(context, s); }
        ValueRef operator()(const ScriptArray& array) const
        {
            auto result = ValueRef::adopt(jsc_value_new_array(context, G_TYPE_NONE));
            for (unsigned i = 0; i < array.size(); ++i)
                jsc_value_object_set_property_at_index(result.get(), i, scriptValueTo(context, array[i]).get());
            return result;
        }
        ValueRef operator()(const ScriptDictionary& dictionary) const
        {
            auto result = ValueRef::adopt(jsc_value_new_object(context, nullptr, nullptr));
            for (const auto& [name, entry] : dictionary)
                jsc_value_object_set_property(result.get(), name.c_str(), scriptValueTo(context, entry).get());
            return result;
        }
    };
    return std::visit(Visitor { context }, value.value);
}

const char* scriptKindOf(JSCValue* value)
{
    if (jsc_value_is_undefined(value))
        return "undefined";
    if (jsc_value_is_null(value))
        return "null";
    if (jsc_value_is_boolean(value))
        return "a boolean";
    if (jsc_value_is_number(value))
        return "a number";
    if (jsc_value_is_string(value))
        return "a string";
    if (jsc_value_is_array(value))
        return "an array";
    if (jsc_value_is_function(value))
        return "a function";
    // Whatever is left, so a symbol is called an object too.
    return "an object";
}

} // namespace kelo::runtime
