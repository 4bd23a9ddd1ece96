// JavaScriptCore's GLib API, with the few library functions it does not declare and a
// reference holder for its objects. Everything here is for the runtime's thread only.
#pragma once

#include <jsc/jsc.h>

#include <string_view>
#include <utility>

struct OpaqueJSContext;
struct OpaqueJSValue;

// Exported by the library but without an installed header.
namespace WTF {
// Must run on the process's main thread before any JavaScriptCore object exists:
// without it the engine's garbage-collection timers crash the process when they fire.
void initializeMainThread();
} // namespace WTF
namespace JSC {
// The engine's process-wide start-up, once, on any thread: left to it, the first virtual
// machine does it on the runtime's thread. WebKit's own start-up calls it before
// WTF::initializeMainThread, which then has less left to do on the main thread.
void initialize();
} // namespace JSC
OpaqueJSContext* jscContextGetJSContext(JSCContext*);
const OpaqueJSValue* jscValueGetJSValue(JSCValue*);
extern "C" void JSGlobalContextSetUnhandledRejectionCallback(OpaqueJSContext*, OpaqueJSValue* function, const OpaqueJSValue** exception);

namespace kelo::runtime {

// Holds one reference to a GObject (a JSCContext or JSCValue).
template<typename T>
class Ref {
public:
    Ref() = default;
    static Ref adopt(T* object) { return Ref(object); } // takes over a new reference
    static Ref retain(T* object) { return Ref(object ? static_cast<T*>(g_object_ref(object)) : nullptr); }
    Ref(const Ref& other)
        : Ref(retain(other.m_object))
    {
    }
    Ref(Ref&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    {
    }
    Ref& operator=(Ref other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~Ref()
    {
        if (m_object)
            g_object_unref(m_object);
    }
    T* get() const { return m_object; }
    explicit operator bool() const { return m_object; }

private:
    explicit Ref(T* object)
        : m_object(object)
    {
    }
    T* m_object = nullptr;
};

using ValueRef = Ref<JSCValue>;

// A script string with exactly these bytes (UTF-8), embedded NULs included.
inline ValueRef newString(JSCContext* context, std::string_view text)
{
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    auto value = ValueRef::adopt(jsc_value_new_string_from_bytes(context, bytes));
    g_bytes_unref(bytes);
    return value;
}

} // namespace kelo::runtime
