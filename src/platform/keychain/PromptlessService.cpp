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

void initClass(gpointer klass, gpointer)
{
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
