// The classes that the main interface file may name: application delegates and view
// controllers, created by class name when the file is loaded (MainInterface.h).
//
// Guarantees
// - Classes register while the program loads, before `main`, through a static
//   InterfaceClassRegistration in the class's own source file; the registry is only read
//   after that, on the main thread.
// - `createInterfaceObject` makes a new object of the class registered under the name, with
//   the class's default constructor.
//
// Failure: a name that no class registered gives no object. Registering a name twice is a
// programming error: it is reported on standard error and the program aborts before `main`.
#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <string_view>

namespace kelo::platform {

// Every object an interface file creates.
class InterfaceObject {
public:
    virtual ~InterfaceObject() = default;
    // Called once every object of the interface file has been created and connected.
    virtual void awakeFromNib() {}
};

using InterfaceObjectFactory = std::unique_ptr<InterfaceObject> (*)();

void registerInterfaceClass(std::string className, InterfaceObjectFactory);
[[nodiscard]] std::unique_ptr<InterfaceObject> createInterfaceObject(std::string_view className);

template<std::derived_from<InterfaceObject> T>
void registerInterfaceClass(std::string className)
{
    registerInterfaceClass(std::move(className), []() -> std::unique_ptr<InterfaceObject> { return std::make_unique<T>(); });
}

// `const InterfaceClassRegistration<AppDelegate> registration("AppDelegate");` at namespace scope.
template<std::derived_from<InterfaceObject> T>
struct InterfaceClassRegistration {
    explicit InterfaceClassRegistration(std::string className) { registerInterfaceClass<T>(std::move(className)); }
};

} // namespace kelo::platform
