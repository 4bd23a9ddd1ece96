/*
 * Checks that objects can be created from a class name. Two empty classes are registered under
 * their names as the globals are initialised, and the tests then ask the shared registry for
 * objects by exact, near-miss and duplicate names.
 */
#include "platform/app/InterfaceClasses.h"

#include "platform/app/ApplicationDelegate.h"
#include "platform/app/ViewController.h"

#include <gtest/gtest.h>

#include <string_view>

namespace kelo::platform {
namespace {

class RegistryDelegate : public ApplicationDelegate {
};

class RegistryController : public ViewController {
};

const InterfaceClassRegistration<RegistryDelegate> delegateRegistration("RegistryDelegate");
const InterfaceClassRegistration<RegistryController> controllerRegistration("RegistryController");

TEST(InterfaceClassesTest, CreatesANewObjectOfTheNamedClass)
{
    auto delegate = createInterfaceObject("RegistryDelegate");
    auto controller = createInterfaceObject("RegistryController");
    auto another = createInterfaceObject("RegistryDelegate");
    ASSERT_NE(delegate, nullptr);
    ASSERT_NE(controller, nullptr);
    EXPECT_NE(dynamic_cast<RegistryDelegate*>(delegate.get()), nullptr);
    EXPECT_NE(dynamic_cast<RegistryController*>(controller.get()), nullptr);
    EXPECT_NE(another.get(), delegate.get());
}

TEST(InterfaceClassesTest, UnknownNamesCreateNothing)
{
    // Names match exactly: other case, a trailing space or a mere prefix of a registered name
    // gives null.
    for (const std::string_view name : {"", "registrydelegate", "RegistryDelegate ", "Registry", "AppDelegate"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(createInterfaceObject(name), nullptr);
    }
}

TEST(InterfaceClassesDeathTest, RegisteringANameTwiceAborts)
{
    // A different class under a taken name aborts too, so the name alone decides. The death test
    // runs this in a child process, which leaves the registry here as it was.
    EXPECT_DEATH(registerInterfaceClass<RegistryController>("RegistryDelegate"), "\"RegistryDelegate\" is registered twice");
}

} // namespace
} // namespace kelo::platform
