/*
 * Runs the application main function inside the test process on a small interface file and checks
 * what it did, in which order and with what status. The delegate and controller are registered by
 * name so that the interface file can ask for them, and their callbacks and destructors append to
 * the shared `events`. Once launching has finished the delegate calls `onLaunched`, where a test
 * puts the code that ends the run. Both are globals that outlive a fixture, so they have to be
 * reset before a run whose events are compared.
 */
#include "platform/app/Application.h"

#include "platform/app/ViewController.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Timer.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelo::platform {
namespace {

// What the application did to the objects below, in order.
std::vector<std::string> events;
// What the delegate does once the application has finished launching.
std::function<void()> onLaunched;

class LifeDelegate : public ApplicationDelegate {
public:
    ~LifeDelegate() override { events.push_back("delegate destroyed"); }
    void awakeFromNib() override { events.push_back("delegate awakeFromNib"); }
    void applicationDidFinishLaunching() override
    {
        // The entry is pushed before `onLaunched` runs, so whatever a termination causes comes
        // after it in `events`.
        events.push_back(std::string("applicationDidFinishLaunching headless=") + (Application::shared().isHeadless() ? "yes" : "no"));
        onLaunched();
    }
    void applicationWillTerminate() override { events.push_back("applicationWillTerminate"); }
};

class LifeController : public ViewController {
public:
    ~LifeController() override { events.push_back("controller destroyed"); }
    void awakeFromNib() override { events.push_back("controller awakeFromNib"); }
    void viewDidLoad() override
    {
        // Recorded while the view loads, this shows that the application already has its delegate
        // by then and that the view already has the 300x200 of the interface file.
        const bool isTheDelegate = dynamic_cast<LifeDelegate*>(Application::shared().delegate()) != nullptr;
        const Size size = view().bounds().size;
        events.push_back("viewDidLoad delegate=" + std::string(isTheDelegate ? "yes" : "no") + " size="
            + std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)));
    }
};

// Registration happens while the program's globals are initialised, before a test can load an
// interface file. The names have to match the class names in `interfaceFile`.
const InterfaceClassRegistration<LifeDelegate> delegateRegistration("LifeDelegate");
const InterfaceClassRegistration<LifeController> controllerRegistration("LifeController");

constexpr std::string_view interfaceFile = R"([Application]
DelegateClass=LifeDelegate
[Window]
Title=Life
Width=300
Height=200
ContentControllerClass=LifeController
)";

// Runs the application main function on a resource directory holding `interfaceFile`, with
// a deadline after which the application is terminated and the test fails.
class ApplicationTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A no-op stands in for `onLaunched` because the delegate calls it without a check, and
        // calling an empty std::function throws.
        events.clear();
        onLaunched = [] { };
        m_resources.write("MainInterface.ini", interfaceFile);
    }

    int runApplication(ApplicationOptions options = {})
    {
        // Only an unset directory is filled in, so a test can point the application at a directory
        // of its own.
        if (!options.resourceDirectory)
            options.resourceDirectory = m_resources.path();
        // argv takes mutable characters, hence the array. The failure test expects this name in
        // front of its file errors.
        char program[] = "life-test";
        char* argv[] = {program, nullptr};
        // The timer sits on the main run loop, which has to be turning for it to fire.
        const auto deadline = Timer::scheduleOnMainRunLoop(std::chrono::seconds(10), [] {
            ADD_FAILURE() << "the application did not terminate";
            Application::shared().terminate();
        });
        const int status = applicationMain(1, argv, std::move(options));
        // Without this the timer would stay scheduled on the main run loop after the run, and
        // could end a later run in the same process with a false failure.
        deadline->invalidate();
        return status;
    }

    TemporaryDirectory m_resources;
};

TEST_F(ApplicationTest, LaunchesRunsAndTerminatesInOrder)
{
    // Posting puts the termination in a turn of the running loop instead of inside the launch
    // callback.
    onLaunched = [] { RunLoop::main().post([] { Application::shared().terminate(); }); };
    ApplicationOptions options;
    options.displayModulesLoaded = [] { events.push_back("display modules loaded"); };
    EXPECT_EQ(runApplication(std::move(options)), 0);
    // The list fixes the tear-down too: the controller goes before the delegate, and both go after
    // applicationWillTerminate.
    EXPECT_EQ(events,
        (std::vector<std::string> {
            "display modules loaded",
            "delegate awakeFromNib",
            "controller awakeFromNib",
            "viewDidLoad delegate=yes size=300x200",
            "applicationDidFinishLaunching headless=yes",
            "applicationWillTerminate",
            "controller destroyed",
            "delegate destroyed",
        }));
    EXPECT_EQ(Application::shared().delegate(), nullptr);
}

TEST_F(ApplicationTest, EveryWayToTerminateEndsTheRunLoop)
{
    // Declared before `cases` because one of them assigns to it by reference. A jthread joins when
    // it is destroyed, so the thread has ended by the time the test returns.
    std::jthread helper;
    const struct {
        std::string_view name;
        std::function<void()> terminate;
    } cases[] = {
        {"terminate before the loop runs", [] { Application::shared().terminate(); }},
        {"terminate from the loop", [] { RunLoop::main().post([] { Application::shared().terminate(); }); }},
        {"terminate from another thread", [&] { helper = std::jthread([] { Application::shared().terminate(); }); }},
        {"SIGINT", [] { RunLoop::main().post([] { std::raise(SIGINT); }); }},
        {"SIGTERM", [] { RunLoop::main().post([] { std::raise(SIGTERM); }); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        onLaunched = c.terminate;
        EXPECT_EQ(runApplication(), 0);
        // The two destructor entries follow, so the wanted one is third from the end: a run
        // without the display hook makes seven entries and 7 - 3 = 4 is its index. With fewer than
        // three entries the subtraction wraps round and at() throws.
        EXPECT_EQ(events.at(events.size() - 3), "applicationWillTerminate");
    }
}

TEST_F(ApplicationTest, FailsBeforeCallingTheDelegate)
{
    TemporaryDirectory empty;
    TemporaryDirectory unknownClass;
    // 12 is the length of "LifeDelegate", whose first occurrence is the value of DelegateClass.
    // The new name has no registration.
    unknownClass.write("MainInterface.ini", std::string(interfaceFile).replace(interfaceFile.find("LifeDelegate"), 12, "GoneDelegate"));
    const struct {
        std::string_view name;
        std::filesystem::path resources;
        std::string message;
    } cases[] = {
        {"resource directory that does not exist", empty.path() / "missing",
            "life-test: " + (empty.path() / "missing" / "MainInterface.ini").string()},
        {"no interface file", empty.path(), "life-test: " + (empty.path() / "MainInterface.ini").string()},
        {"unknown delegate class", unknownClass.path(), "no class named \"GoneDelegate\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        testing::internal::CaptureStderr();
        ApplicationOptions options;
        options.resourceDirectory = c.resources;
        const int status = runApplication(std::move(options));
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1);
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
        // One newline means that the failure is told in a single line.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        // The destructors record as well, so an empty list also rules out a delegate or controller
        // that was made and dropped again.
        EXPECT_TRUE(events.empty());
    }
}

TEST_F(ApplicationTest, FindsResourcesInItsDirectoryOrOverridden)
{
    m_resources.write("main.jsbundle", "bundle");
    // This file is not written; the override is expected to be answered all the same.
    const auto elsewhere = m_resources.path() / "elsewhere.js";
    std::optional<std::filesystem::path> bundle, missing, overridden;
    // The locals are captured by reference, so this function must not be called after the test;
    // SetUp replaces it before the next one.
    onLaunched = [&] {
        bundle = Application::shared().pathForResource("main", "jsbundle");
        missing = Application::shared().pathForResource("main", "json");
        Application::shared().terminate();
    };
    ASSERT_EQ(runApplication(), 0);
    EXPECT_EQ(bundle, m_resources.path() / "main.jsbundle");
    EXPECT_EQ(missing, std::nullopt);

    onLaunched = [&] {
        overridden = Application::shared().pathForResource("main", "jsbundle");
        Application::shared().terminate();
    };
    ApplicationOptions options;
    // The key is the whole file name, whereas pathForResource takes name and extension apart. The
    // directory still holds its own main.jsbundle, so the second run shows that the override wins.
    options.resourceOverrides.emplace("main.jsbundle", elsewhere);
    ASSERT_EQ(runApplication(std::move(options)), 0);
    EXPECT_EQ(overridden, elsewhere) << "an override is answered even before the file exists";
}

} // namespace
} // namespace kelo::platform
