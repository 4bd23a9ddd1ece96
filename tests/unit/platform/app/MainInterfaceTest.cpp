/*
 * Loads interface files from a temporary directory and checks the objects and values that come
 * out, or the error text when the file is faulty. Faulty files are made from one good file by
 * replacing a piece of text, so each differs from it in one place. Two global counters, shared by
 * the delegate and controller classes, tell how many objects are alive and how often one was
 * awakened.
 */
#include "platform/app/MainInterface.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kelo::platform {
namespace {

int liveObjects = 0;
int awakenings = 0;

// Base class that keeps `liveObjects` in step with construction and destruction, so a count of
// zero means that nothing made during a load is still held.
class Counted {
public:
    Counted() { ++liveObjects; }
    ~Counted() { --liveObjects; }
};

class FileDelegate : public ApplicationDelegate, Counted {
public:
    void awakeFromNib() override { ++awakenings; }
};

class FileController : public ViewController, Counted {
public:
    void awakeFromNib() override { ++awakenings; }
};

const InterfaceClassRegistration<FileDelegate> delegateRegistration("FileDelegate");
const InterfaceClassRegistration<FileController> controllerRegistration("FileController");

constexpr std::string_view goodFile = R"([Application]
DelegateClass=FileDelegate

[Window]
Title=Kelo
Width=420
Height=640
ContentControllerClass=FileController

[Menu]
Items=About;Quit
)";

// The good file with `from` replaced by `to`.
std::string goodFileWith(std::string_view from, std::string_view to)
{
    std::string text(goodFile);
    const auto at = text.find(from);
    // Catches a replacement that no longer matches the good file. The expectation does not stop
    // the function, but replace() then throws std::out_of_range for the position npos.
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(MainInterfaceTest, CreatesTheNamedObjectsAndNothingMore)
{
    TemporaryDirectory directory;
    awakenings = 0;
    auto interface = MainInterface::load(directory.write("MainInterface.ini", goodFile));
    ASSERT_TRUE(interface.has_value()) << interface.error();

    EXPECT_NE(dynamic_cast<FileDelegate*>(interface->delegate.get()), nullptr);
    ASSERT_NE(dynamic_cast<FileController*>(interface->contentViewController.get()), nullptr);
    EXPECT_EQ(interface->windowTitle, "Kelo");
    EXPECT_EQ(interface->contentViewController->preferredContentSize(), (Size {420, 640}));
    EXPECT_EQ(interface->menu, (std::vector<MenuItem> {MenuItem::About, MenuItem::Quit}));
    // Loading only creates the objects. Awakening them and loading the view are left to whoever
    // called load().
    EXPECT_EQ(awakenings, 0);
    EXPECT_FALSE(interface->contentViewController->isViewLoaded());
}

TEST(MainInterfaceTest, MenuIsOptional)
{
    TemporaryDirectory directory;
    // The replaced text takes in the group header, its key and both line ends, so no trace of the
    // group is left.
    auto interface = MainInterface::load(directory.write("MainInterface.ini", goodFileWith("[Menu]\nItems=About;Quit\n", "")));
    ASSERT_TRUE(interface.has_value()) << interface.error();
    EXPECT_TRUE(interface->menu.empty());
}

TEST(MainInterfaceTest, FailsNamingTheFileAndTheFault)
{
    const struct {
        std::string_view name;
        // Emptiness serves as the mark for the missing file, so an empty file cannot be expressed
        // as a case here.
        std::string contents; // empty: no file at all
        std::string_view fault;
    } cases[] = {
        {"missing file", "", "No such file"},
        {"not a key file", "this is not\na key file\n", "MainInterface.ini"},
        {"missing delegate key", goodFileWith("DelegateClass=FileDelegate", "Delegate=FileDelegate"), "[Application] DelegateClass"},
        {"missing delegate class", goodFileWith("=FileDelegate", "=NoSuchDelegate"),
            "[Application] DelegateClass: no class named \"NoSuchDelegate\" is registered"},
        {"delegate of the wrong kind", goodFileWith("=FileDelegate", "=FileController"),
            "[Application] DelegateClass: the class \"FileController\" is not an application delegate"},
        {"missing controller class", goodFileWith("=FileController", "=NoSuchController"),
            "[Window] ContentControllerClass: no class named \"NoSuchController\" is registered"},
        {"controller of the wrong kind", goodFileWith("=FileController", "=FileDelegate"),
            "[Window] ContentControllerClass: the class \"FileDelegate\" is not a view controller"},
        {"missing window group", goodFileWith("[Window]", "[Frame]"), "[Window] Title"},
        {"zero width", goodFileWith("Width=420", "Width=0"), "[Window] Width: must be above zero"},
        {"negative height", goodFileWith("Height=640", "Height=-1"), "[Window] Height: must be above zero"},
        {"height not a number", goodFileWith("Height=640", "Height=tall"), "[Window] Height"},
        {"unknown menu item", goodFileWith("Items=About;Quit", "Items=About;Quit;Open"), "[Menu] Items: unknown menu item \"Open\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case keeps the file of the previous one from turning up in the
        // missing-file case.
        TemporaryDirectory directory;
        const auto file = directory.path() / "MainInterface.ini";
        if (!c.contents.empty())
            directory.write("MainInterface.ini", c.contents);

        const auto interface = MainInterface::load(file);
        ASSERT_FALSE(interface.has_value());
        // The path comes first in the message, then the fault. For a zero width that is the path,
        // ": " and, further on, "[Window] Width: must be above zero".
        EXPECT_TRUE(interface.error().starts_with(file.string() + ": ")) << interface.error();
        EXPECT_NE(interface.error().find(c.fault), std::string::npos) << interface.error();
        // The cases with a good delegate and a bad controller matter most here: a delegate that
        // was made first and kept would leave the count at 1.
        EXPECT_EQ(liveObjects, 0) << "objects made before the fault are not kept";
    }
}

} // namespace
} // namespace kelo::platform
