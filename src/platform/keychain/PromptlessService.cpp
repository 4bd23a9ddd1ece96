#include "platform/keychain/PromptlessService.h"

#include <libsecret/secret.h>

namespace kelo::platform {
namespace {

struct PromptlessService {
    SecretService parent;
};

struct PromptlessServiceClass {
    SecretServiceClass parent;
};

void refusePrompt(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable*, GAsyncReadyCallback callback,
    gpointer userData)
{
    GTask* task = g_task_new(self, nullptr, callback, userData);
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "the keychain never prompts");
    g_object_unref(task);
}

GVariant* finishRefusedPrompt(SecretService*, GAsyncResult* result, GError** error)
{
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

GObjectClass* parentClass = nullptr;

// SecretService's own constructor names the session bus type, so that the proxy would take
// GIO's shared connection in place of one given to it: given one, the type is taken back.
GObject* construct(GType type, guint count, GObjectConstructParam* properties)
{
    GObject* object = parentClass->constructor(type, count, properties);
    if (g_dbus_proxy_get_connection(G_DBUS_PROXY(object)))
        g_object_set(object, "g-bus-type", G_BUS_TYPE_NONE, nullptr);
    return object;
}

void initClass(gpointer klass, gpointer)
{
    parentClass = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->constructor = construct;
    auto* serviceClass = static_cast<SecretServiceClass*>(klass);
    serviceClass->prompt_async = refusePrompt;
    serviceClass->prompt_finish = finishRefusedPrompt;
}

} // namespace

GType promptlessServiceType()
{
    static const GType type = g_type_register_static_simple(SECRET_TYPE_SERVICE, "KeloPromptlessService",
        sizeof(PromptlessServiceClass), initClass, sizeof(PromptlessService), nullptr, GTypeFlags {});
    return type;
}

} // namespace kelo::platform
