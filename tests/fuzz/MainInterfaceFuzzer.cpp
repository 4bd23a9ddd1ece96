// The main interface file with any content. Loading it answers the interface or an error
// naming the file; an interface that loads has a delegate, a content controller of the
// window's size (above zero both ways) and only known menu items.
//
// The classes a file may name are this program's own: the application's class names
// (AppDelegate, ViewController), and one that is neither a delegate nor a controller.
#include "FuzzFile.h"

#include "platform/app/MainInterface.h"

#include <cstdio>
#include <cstdlib>

using namespace kelo::platform;

namespace {

[[noreturn]] void fault(const char* what, const std::string& detail = {})
{
    std::fprintf(stderr, "main interface: %s %s\n", what, detail.c_str());
    std::abort();
}

class FuzzDelegate : public ApplicationDelegate {};
class FuzzController : public ViewController {};
class FuzzObject : public InterfaceObject {};

const InterfaceClassRegistration<FuzzDelegate> delegateRegistration("AppDelegate");
const InterfaceClassRegistration<FuzzController> controllerRegistration("ViewController");
const InterfaceClassRegistration<FuzzObject> objectRegistration("Object");

const kelo::fuzz::FuzzFile input("MainInterface.ini");

// Whether the item is one the menu knows. A switch without a default, so that a new item is
// a compiler warning here until it is added.
bool isKnown(MenuItem item)
{
    switch (item) {
    case MenuItem::About:
    case MenuItem::Quit:
        return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    input.write({ data, size });
    const auto interface = MainInterface::load(input.path());
    if (!interface) {
        if (interface.error().rfind(input.path().string() + ": ", 0) != 0)
            fault("the error does not begin with the file's name:", interface.error());
        return 0;
    }
    if (!dynamic_cast<FuzzDelegate*>(interface->delegate.get()))
        fault("the delegate is not the one named");
    if (!dynamic_cast<FuzzController*>(interface->contentViewController.get()))
        fault("the content controller is not the one named");
    const auto preferred = interface->contentViewController->preferredContentSize();
    if (!(preferred.width > 0 && preferred.height > 0))
        fault("the window's size is not above zero");
    for (const auto item : interface->menu) {
        if (!isKnown(item))
            fault("an unknown menu item was taken");
    }
    return 0;
}
