/*
 * Maps class names to factory functions in one process-wide table, filled by registration and
 * consulted when an object is made by name. It takes no lock, so registrations must be over before
 * another thread looks anything up.
 */
#include "platform/app/InterfaceClasses.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace kelo::platform {
namespace {

// Made on first use, so registrations from any translation unit's static initialisers find it.
std::map<std::string, InterfaceObjectFactory, std::less<>>& registry()
{
    static std::map<std::string, InterfaceObjectFactory, std::less<>> classes;
    return classes;
}

} // namespace

void registerInterfaceClass(std::string className, InterfaceObjectFactory factory)
{
    // `emplace` leaves an existing entry alone and answers false. The name is passed as a copy, so
    // it is still whole for the message.
    if (!registry().emplace(className, factory).second) {
        std::fprintf(stderr, "interface classes: the class name \"%s\" is registered twice\n", className.c_str());
        std::abort();
    }
}

std::unique_ptr<InterfaceObject> createInterfaceObject(std::string_view className)
{
    const auto found = registry().find(className);
    if (found == registry().end())
        return nullptr;
    return found->second();
}

} // namespace kelo::platform
