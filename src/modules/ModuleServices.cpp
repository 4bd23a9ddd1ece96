#include "modules/ModuleServices.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace kelo::modules {
namespace {

// Written once on the main thread before any reader exists, read only after.
std::optional<ModuleServices>& installed()
{
    static std::optional<ModuleServices> services;
    return services;
}

[[noreturn]] void wiringMistake(const char* what)
{
    std::fprintf(stderr, "kelo: %s\n", what);
    std::abort();
}

} // namespace

void installModuleServices(ModuleServices services)
{
    if (installed())
        wiringMistake("the module services are installed twice");
    installed() = std::move(services);
}

const ModuleServices& installedModuleServices()
{
    if (!installed())
        wiringMistake("a module was made before the module services were installed");
    return *installed();
}

} // namespace kelo::modules
