/*
 * Turns a GLib key file into a `MainInterface`. `load` owns the parsed file and lends it to a
 * `Reader`, from which `read` takes the plain values first and then creates the delegate and the
 * controller by class name. Failures travel up as error texts: `Reader` adds the group and key,
 * `load` puts the file's path in front.
 */
#include "platform/app/MainInterface.h"

#include "platform/error/Try.h"

#include <glib.h>

#include <string_view>
#include <utility>

namespace kelo::platform {
namespace {

// A GKeyFile must be released by GLib's own function, not by `delete`; the deleter does so on each
// way out of `load`.
struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFilePointer = std::unique_ptr<GKeyFile, KeyFileDeleter>;

// Takes the message out of a GError and frees it.
std::string takeMessage(GError* error)
{
    // The text belongs to the GError, so it is copied before the error is freed.
    std::string message = error->message;
    g_error_free(error);
    return message;
}

// The key file's values, each failure worded with its group and key.
class Reader {
public:
    explicit Reader(GKeyFile* file)
        : m_file(file)
    {
    }

    bool hasGroup(const char* group) const { return g_key_file_has_group(m_file, group); }

    std::expected<std::string, std::string> text(const char* group, const char* key) const
    {
        GError* error = nullptr;
        gchar* value = g_key_file_get_string(m_file, group, key, &error);
        // Null is the failure answer, and `error` is set just then. A key with nothing after the
        // equals sign gives an empty string, which is not null and passes.
        if (!value)
            return std::unexpected(failure(group, key, takeMessage(error)));
        std::string result = value;
        g_free(value);
        return result;
    }

    std::expected<int, std::string> positiveInteger(const char* group, const char* key) const
    {
        GError* error = nullptr;
        const int value = g_key_file_get_integer(m_file, group, key, &error);
        // GLib answers 0 on failure, but 0 may also stand in the file, so `error` decides and not
        // the value. `Width=0` therefore parses and is refused by the range check below, with a
        // message of its own.
        if (error)
            return std::unexpected(failure(group, key, takeMessage(error)));
        if (value <= 0)
            return std::unexpected(failure(group, key, "must be above zero, not " + std::to_string(value)));
        return value;
    }

    std::expected<std::vector<std::string>, std::string> list(const char* group, const char* key) const
    {
        GError* error = nullptr;
        gsize length = 0;
        gchar** values = g_key_file_get_string_list(m_file, group, key, &length, &error);
        if (!values)
            return std::unexpected(failure(group, key, takeMessage(error)));
        // Copies the strings, so that the array and its elements can be freed together on the next
        // line.
        std::vector<std::string> result(values, values + length);
        g_strfreev(values);
        return result;
    }

    static std::string failure(const char* group, const char* key, std::string_view what)
    {
        return std::string("[") + group + "] " + key + ": " + std::string(what);
    }

private:
    // Borrowed: the key file must outlive the Reader.
    GKeyFile* m_file;
};

// The object of the class named under group/key, which must be a T (a `kind`).
template<typename T>
[[nodiscard]] std::expected<std::unique_ptr<T>, std::string> instantiate(const Reader& reader, const char* group, const char* key, std::string_view kind)
{
    auto className = KELO_TRY(reader.text(group, key));
    auto object = createInterfaceObject(className);
    if (!object)
        return std::unexpected(Reader::failure(group, key, "no class named \"" + className + "\" is registered"));
    // Checked while `object` still owns the instance, so one of the wrong kind is destroyed on
    // return. Its constructor has run by then.
    if (!dynamic_cast<T*>(object.get()))
        return std::unexpected(Reader::failure(group, key, "the class \"" + className + "\" is not " + std::string(kind)));
    // The cast cannot miss after the check above, and the released pointer goes straight into its
    // new owner.
    return std::unique_ptr<T>(static_cast<T*>(object.release()));
}

[[nodiscard]] std::expected<std::vector<MenuItem>, std::string> menuItems(const Reader& reader)
{
    // A file without the group has an empty menu, but a group without `Items` is an error, because
    // `list` fails on the missing key.
    if (!reader.hasGroup("Menu"))
        return std::vector<MenuItem> {};
    auto names = KELO_TRY(reader.list("Menu", "Items"));
    std::vector<MenuItem> items;
    // Names must match exactly, so "quit" is refused. Order and repeats are kept:
    // "Quit;About;Quit" gives three items.
    for (const auto& name : names) {
        if (name == "About")
            items.push_back(MenuItem::About);
        else if (name == "Quit")
            items.push_back(MenuItem::Quit);
        else
            return std::unexpected(Reader::failure("Menu", "Items", "unknown menu item \"" + name + "\""));
    }
    return items;
}

[[nodiscard]] std::expected<MainInterface, std::string> read(const Reader& reader)
{
    // Values come before objects, so a bad title, size or menu fails before any class is
    // constructed. If the controller then fails, the delegate already made is destroyed on return.
    auto title = KELO_TRY(reader.text("Window", "Title"));
    auto width = KELO_TRY(reader.positiveInteger("Window", "Width"));
    auto height = KELO_TRY(reader.positiveInteger("Window", "Height"));
    auto menu = KELO_TRY(menuItems(reader));
    auto delegate = KELO_TRY(instantiate<ApplicationDelegate>(reader, "Application", "DelegateClass", "an application delegate"));
    auto controller = KELO_TRY(instantiate<ViewController>(reader, "Window", "ContentControllerClass", "a view controller"));

    (controller)->setPreferredContentSize({double(width), double(height)});
    return MainInterface {std::move(delegate), std::move(title), std::move(controller), std::move(menu)};
}

} // namespace

std::expected<MainInterface, std::string> MainInterface::load(const std::filesystem::path& file)
{
    KeyFilePointer keyFile(g_key_file_new());
    GError* error = nullptr;
    if (!g_key_file_load_from_file(keyFile.get(), file.c_str(), G_KEY_FILE_NONE, &error))
        return std::unexpected(file.string() + ": " + takeMessage(error));
    auto interface = read(Reader(keyFile.get()));
    if (!interface)
        return std::unexpected(file.string() + ": " + interface.error());
    return interface;
}

} // namespace kelo::platform
