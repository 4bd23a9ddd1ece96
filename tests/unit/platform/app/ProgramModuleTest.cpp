// Loading a module of the program's own, with the set-up it asks for once it is loaded. The
// module (ProgramModuleTestModule.cpp) is built beside this test and calls it back as it loads.
#include "platform/app/ProgramModule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

std::atomic<int> moduleLoads = 0;

} // namespace

extern "C" __attribute__((visibility("default"))) void keloTestModuleLoaded()
{
    ++moduleLoads;
}

namespace kelo::platform {
namespace {

constexpr std::string_view testModule = "kelo-test-module.so";

struct SetUpRecord {
    std::atomic<int> runs = 0;
    std::thread::id thread;
    int moduleLoadsSeen = 0;
};

std::function<void()> recordingSetUp(SetUpRecord& record)
{
    return [&record] {
        record.thread = std::this_thread::get_id();
        record.moduleLoadsSeen = moduleLoads;
        ++record.runs;
    };
}

TEST(ProgramModuleTest, StartedLoadSetsUpOnceOnTheLoadingThreadBeforeAnswering)
{
    SetUpRecord setUp;
    ProgramModule module(testModule, recordingSetUp(setUp));
    module.startLoading();
    module.startLoading(); // a load has started: nothing more happens
    const auto loaded = module.load();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(setUp.runs, 1) << "set up before load() answered";
    EXPECT_EQ(setUp.moduleLoadsSeen, 1) << "after the module's own initialisers ran, once";
    EXPECT_NE(setUp.thread, std::this_thread::get_id()) << "on the loading thread";
    EXPECT_TRUE(module.load());
    EXPECT_EQ(setUp.runs, 1) << "a module is set up once";
}

TEST(ProgramModuleTest, LoadWithoutAStartLoadsAndSetsUpOnTheCallersThread)
{
    SetUpRecord setUp;
    ProgramModule module(testModule, recordingSetUp(setUp));
    const auto loaded = module.load();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(setUp.runs, 1);
    EXPECT_EQ(setUp.thread, std::this_thread::get_id());
    EXPECT_EQ(moduleLoads, 1) << "the module's initialisers run once for the process";
}

TEST(ProgramModuleTest, MissingModuleIsSaidAndNotSetUp)
{
    SetUpRecord setUp;
    ProgramModule module("kelo-no-such-module.so", recordingSetUp(setUp));
    module.startLoading();
    const auto loaded = module.load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "kelo-no-such-module.so is not installed");
    EXPECT_EQ(setUp.runs, 0);
}

} // namespace
} // namespace kelo::platform
