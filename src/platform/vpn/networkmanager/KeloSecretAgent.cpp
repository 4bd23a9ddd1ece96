/*
 * Subclasses libnm's secret agent as a GObject whose instance data is a C++ AgentState.
 * KeloSecretAgent::create makes the object, gives it that state and then enables it; from there
 * libnm calls the functions installed in kelo_agent_class_init. getSecrets compares the request
 * with the stored profile UUID, fetches the password and hands it back packed as a GVariant, or
 * declines with an error. The state lives until the object is finalized.
 */
#include "platform/vpn/networkmanager/KeloSecretAgent.h"

#include <cstring>

namespace kelo::platform {
namespace {

// Held by pointer, since GObject allocates KeloAgent as raw zeroed memory and runs no C++
// constructors for a string or a function inside it.
struct AgentState {
    std::string profileUuid;
    KeloSecretAgent::PasswordSource password;
};

} // namespace
} // namespace kelo::platform

extern "C" {

// parent must stay the first member: GObject and the casts here treat a pointer to the agent as a
// pointer to its parent.
struct KeloAgent {
    NMSecretAgentOld parent;
    kelo::platform::AgentState* state;
};

struct KeloAgentClass {
    NMSecretAgentOldClass parent;
};

G_DEFINE_TYPE(KeloAgent, kelo_agent, NM_TYPE_SECRET_AGENT_OLD)

} // extern "C"

namespace kelo::platform {
namespace {

constexpr const char* passwordKey = "password";

void declineSecrets(NMSecretAgentOld* agent, NMConnection* connection, const char* why,
    NMSecretAgentOldGetSecretsFunc callback, gpointer data)
{
    GErrorOwned error(g_error_new_literal(NM_SECRET_AGENT_ERROR, NM_SECRET_AGENT_ERROR_NO_SECRETS, why));
    callback(agent, connection, nullptr, error.get(), data);
}

// The secrets of the VPN setting: {"vpn": {"secrets": <{"password": ...}>}}. GVariant keeps
// its own copy of the text; ours is wiped.
GVariant* vpnSecrets(std::vector<std::byte>& password)
{
    std::string text(reinterpret_cast<const char*>(password.data()), password.size());
    ::explicit_bzero(password.data(), password.size());
    GVariantBuilder secrets;
    g_variant_builder_init(&secrets, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&secrets, "{ss}", passwordKey, text.c_str());
    ::explicit_bzero(text.data(), text.size());
    GVariantBuilder setting;
    g_variant_builder_init(&setting, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&setting, "{sv}", NM_SETTING_VPN_SECRETS, g_variant_builder_end(&secrets));
    GVariantBuilder connection;
    g_variant_builder_init(&connection, G_VARIANT_TYPE("a{sa{sv}}"));
    // a{sv} in the format takes the open builder itself and ends it, whereas the v above needs a
    // finished value.
    g_variant_builder_add(&connection, "{sa{sv}}", NM_SETTING_VPN_SETTING_NAME, &setting);
    return g_variant_builder_end(&connection);
}

void getSecrets(NMSecretAgentOld* agent, NMConnection* connection, const char*, const char* settingName, const char**,
    NMSecretAgentGetSecretsFlags, NMSecretAgentOldGetSecretsFunc callback, gpointer data)
{
    auto* state = reinterpret_cast<KeloAgent*>(agent)->state;
    const char* uuid = nm_connection_get_uuid(connection);
    // The null test comes first, as a std::string cannot be compared with a null pointer; a
    // profile without a UUID is declined.
    if (!uuid || state->profileUuid != uuid || std::strcmp(settingName, NM_SETTING_VPN_SETTING_NAME) != 0) {
        declineSecrets(agent, connection, "kelo answers only for its own VPN profile", callback, data);
        return;
    }
    auto password = state->password();
    if (!password) {
        declineSecrets(agent, connection, "The VPN password cannot be read from the keychain", callback, data);
        return;
    }
    // vpnSecrets returns a floating reference; sinking it makes secrets the owner, which releases
    // it after the callback.
    GVariantOwned secrets(g_variant_ref_sink(vpnSecrets(*password)));
    callback(agent, connection, secrets.get(), nullptr, data);
}

// Requests are answered at once: there is nothing to cancel.
void cancelGetSecrets(NMSecretAgentOld*, const char*, const char*) { }

void saveSecrets(NMSecretAgentOld* agent, NMConnection* connection, const char*, NMSecretAgentOldSaveSecretsFunc callback,
    gpointer data)
{
    // A null error reports success.
    callback(agent, connection, nullptr, data);
}

void deleteSecrets(NMSecretAgentOld* agent, NMConnection* connection, const char*, NMSecretAgentOldDeleteSecretsFunc callback,
    gpointer data)
{
    callback(agent, connection, nullptr, data);
}

} // namespace

GObjectOwned<NMSecretAgentOld> KeloSecretAgent::create(std::string profileUuid, PasswordSource password)
{
    GError* error = nullptr;
    auto* agent = static_cast<NMSecretAgentOld*>(g_initable_new(kelo_agent_get_type(), nullptr, &error,
        NM_SECRET_AGENT_OLD_IDENTIFIER, "org.kelo.Kelo", NM_SECRET_AGENT_OLD_AUTO_REGISTER, FALSE, nullptr));
    if (!agent) {
        // Only without a system bus, which the client that made us had.
        GErrorOwned owned(error);
        return {};
    }
    // The state is set before the agent is enabled, because getSecrets dereferences it without a
    // null check; automatic registration is off above, so enabling is left to the next line.
    reinterpret_cast<KeloAgent*>(agent)->state = new AgentState { std::move(profileUuid), std::move(password) };
    nm_secret_agent_old_enable(agent, TRUE);
    return GObjectOwned<NMSecretAgentOld>(agent);
}

bool KeloSecretAgent::isRegistered(NMSecretAgentOld* agent)
{
    return agent && nm_secret_agent_old_get_registered(agent);
}

} // namespace kelo::platform

extern "C" {

static void kelo_agent_init(KeloAgent* agent)
{
    // finalize also runs when g_initable_new fails, before create has set a state; deleting null
    // then does nothing.
    agent->state = nullptr;
}

static void kelo_agent_finalize(GObject* object)
{
    // Deleted before chaining up, as the parent's finalize belongs last.
    delete reinterpret_cast<KeloAgent*>(object)->state;
    G_OBJECT_CLASS(kelo_agent_parent_class)->finalize(object);
}

static void kelo_agent_class_init(KeloAgentClass* agentClass)
{
    G_OBJECT_CLASS(agentClass)->finalize = kelo_agent_finalize;
    auto* agent = NM_SECRET_AGENT_OLD_CLASS(agentClass);
    agent->get_secrets = kelo::platform::getSecrets;
    agent->cancel_get_secrets = kelo::platform::cancelGetSecrets;
    agent->save_secrets = kelo::platform::saveSecrets;
    agent->delete_secrets = kelo::platform::deleteSecrets;
}

} // extern "C"
