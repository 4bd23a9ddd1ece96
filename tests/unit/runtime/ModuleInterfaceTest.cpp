// The module interface end to end: real runtime, real queues, two test modules.
#include "support/RuntimeHarness.h"

#include "platform/runloop/RunLoop.h"
#include "runtime/ModuleExport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace kelo;
using kelo::platform::PromiseReject;
using kelo::platform::PromiseResolve;
using kelo::platform::ScriptValue;
using kelo::runtime::MethodDescriptor;

namespace {

// What the test modules saw, for the test to check on the native side.
struct Log {
    // Guards events alone; the atomic fields below are used without it.
    std::mutex mutex;
    std::vector<std::string> events;
    // Counts entries into slow, echo, twice and later; refuse and nothing do not add to it.
    std::atomic<int> calls = 0;
    // How many slow calls are under way; a call that finds it above 0 on entry adds to overlaps.
    std::atomic<int> running = 0;
    std::atomic<int> overlaps = 0;
    std::atomic<int> instances = 0;
    // Combined with each new check by "and", so a single construction off the main thread leaves
    // it false for good.
    std::atomic<bool> createdOnMainThread = true;

    void add(std::string event)
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    // Empties the list as it returns it. The counters are left alone and keep growing from test to
    // test.
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
};
// Global because the factories that make the modules take no argument through which a log could be
// passed.
Log log;

class Recorder {
public:
    Recorder()
    {
        ++log.instances;
        log.createdOnMainThread = log.createdOnMainThread && platform::RunLoop::isMainThread();
    }
    // The sleep holds the module's queue long enough for an overlapping call, or the other module,
    // to show in the log. fetch_add returns the value before the addition, so anything but 0 means
    // another call is still inside.
    void slow(std::optional<std::string> label, PromiseResolve resolve, PromiseReject)
    {
        ++log.calls;
        if (log.running.fetch_add(1) != 0)
            ++log.overlaps;
        log.add("start " + label.value_or("?"));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        log.add("end " + label.value_or("?"));
        log.running.fetch_sub(1);
        resolve(*label);
    }
    // The prefix keeps an empty text, answered as "text ", apart from an absent one.
    void echo(std::optional<std::string> text, PromiseResolve resolve, PromiseReject)
    {
        ++log.calls;
        resolve(text ? ScriptValue("text " + *text) : ScriptValue("absent"));
    }
    void twice(PromiseResolve resolve, PromiseReject reject)
    {
        ++log.calls;
        resolve("first");
        resolve("second");
        reject("E_LATE", "rejected after resolving");
    }
    // Answers from a thread of its own after the method has returned, which is why the lambda
    // holds its own copy of resolve. The timestamp does not fit in 32 bits, so a narrowed integer
    // would show in the result.
    void later(PromiseResolve resolve, PromiseReject)
    {
        ++log.calls;
        std::thread([resolve] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            resolve(ScriptDictionary { { "state", 2 }, { "timestamp", std::int64_t(1700000000000) } });
            resolve("ignored");
        }).detach();
    }
    void refuse(PromiseResolve, PromiseReject reject) { reject("E_REFUSED", "no, thank you"); }
    void nothing(PromiseResolve resolve, PromiseReject) { resolve({}); }

private:
    using ScriptDictionary = platform::ScriptDictionary;
};

class Other {
public:
    void quick(PromiseResolve resolve, PromiseReject)
    {
        log.add("other");
        resolve(true);
    }
};

// Makes a separate plain function for each signature, since a descriptor function takes no
// arguments. The first field is left empty, so the name a script sees comes from the signature,
// "slow" for slowSignature.
template<const char* Signature>
MethodDescriptor descriptor()
{
    return { "", Signature, 0 };
}
constexpr char slowSignature[] = "slow:(Text)label withResolver:(PromiseResolve)resolve rejecter:(PromiseReject)reject";
// The leading newline and spaces are deliberate input: the script must still see the method as
// "echo".
constexpr char echoSignature[] = "\n  echo:(Text)text resolver:(PromiseResolve)resolve rejecter:(PromiseReject)reject";
constexpr char twiceSignature[] = "twice:(PromiseResolve)resolve rejecter:(PromiseReject)reject";
constexpr char laterSignature[] = "later:(PromiseResolve)resolve rejecter:(PromiseReject)reject";
constexpr char refuseSignature[] = "refuse:(PromiseResolve)resolve rejecter:(PromiseReject)reject";
constexpr char nothingSignature[] = "nothing:(PromiseResolve)resolve rejecter:(PromiseReject)reject";
constexpr char quickSignature[] = "quick:(PromiseResolve)resolve rejecter:(PromiseReject)reject";

// Runs during static initialization, before any test creates a bridge. The order of the modules
// and of their methods is the order the first test expects from Object.keys.
const bool registered = [] {
    using runtime::exportMethod;
    // The empty name makes the class name count. The true below it asks for set-up on the main
    // thread, which the constructor checks; the other module answers false.
    runtime::registerModuleClass({
        "Recorder",
        [] { return std::string(); },
        [] { return true; },
        nullptr,
        {
            exportMethod<&Recorder::slow>(descriptor<slowSignature>),
            exportMethod<&Recorder::echo>(descriptor<echoSignature>),
            exportMethod<&Recorder::twice>(descriptor<twiceSignature>),
            exportMethod<&Recorder::later>(descriptor<laterSignature>),
            exportMethod<&Recorder::refuse>(descriptor<refuseSignature>),
            exportMethod<&Recorder::nothing>(descriptor<nothingSignature>),
        },
        [] { return std::shared_ptr<void>(std::make_shared<Recorder>()); },
    });
    runtime::registerModuleClass({
        "OtherClass",
        [] { return std::string("Other"); }, // a declared module name wins over the class name
        [] { return false; },
        nullptr,
        { exportMethod<&Other::quick>(descriptor<quickSignature>) },
        [] { return std::shared_ptr<void>(std::make_shared<Other>()); },
    });
    return true;
}();

// One bridge serves the whole suite, so the modules live on from test to test and Recorder is made
// only once.
class ModuleInterface : public ::testing::Test {
protected:
    // The raw pointer owns the bridge until TearDownTestSuite deletes it, which is before static
    // objects such as log are destroyed.
    static void SetUpTestSuite() { bridge = runtime::Bridge::createWithoutBundle().release(); }
    static void TearDownTestSuite() { delete bridge; }
    void SetUp() override { log.take(); }

    // Turns a failure into text, so that a comparison with the expected result prints the error
    // itself.
    std::string eval(const std::string& expression)
    {
        auto result = test::evaluate(*bridge, expression);
        return result ? *result : "error: " + result.error();
    }
    static runtime::Bridge* bridge;
};
runtime::Bridge* ModuleInterface::bridge = nullptr;

} // namespace

TEST_F(ModuleInterface, ScriptSeesExactlyTheRegisteredModulesAndMethods)
{
    EXPECT_EQ(eval("Object.keys(Kelo.modules)"), R"(["Recorder","Other"])");
    EXPECT_EQ(eval("Object.keys(Kelo.modules.Recorder)"), R"(["slow","echo","twice","later","refuse","nothing"])");
    EXPECT_EQ(eval("Object.keys(Kelo.modules.Other)"), R"(["quick"])");
    EXPECT_EQ(eval("Object.isFrozen(Kelo.modules) && Object.isFrozen(Kelo.modules.Recorder)"), "true");
    // Each method answers with a promise, also when the call is refused.
    EXPECT_EQ(eval("[Kelo.modules.Recorder.echo('x'), Kelo.modules.Recorder.echo(1)]"
                   ".map(p => (p.catch(() => {}), p instanceof Promise))"),
        "[true,true]");
    EXPECT_EQ(log.instances, 1);
    EXPECT_TRUE(log.createdOnMainThread) << "a module asking for main-thread set-up was made elsewhere";
}

// quick is called last but settles first, because it does not wait behind the three sleeping
// calls; those must finish in the order they were made.
TEST_F(ModuleInterface, OneModuleRunsCallsInOrderOneAtATimeWhileAnotherRunsFreely)
{
    auto order = eval(R"(
        await (async () => {
            const { Recorder, Other } = Kelo.modules;
            const done = [];
            await Promise.all([
                Recorder.slow('a').then(v => done.push(v)),
                Recorder.slow('b').then(v => done.push(v)),
                Recorder.slow('c').then(v => done.push(v)),
                Other.quick().then(() => done.push('other')),
            ]);
            return done;
        })())");
    EXPECT_EQ(order, R"(["other","a","b","c"])");
    EXPECT_EQ(log.overlaps, 0);
    auto events = log.take();
    std::vector<std::string> recorderEvents;
    std::copy_if(events.begin(), events.end(), std::back_inserter(recorderEvents), [](auto& e) { return e != "other"; });
    EXPECT_EQ(recorderEvents, (std::vector<std::string> { "start a", "end a", "start b", "end b", "start c", "end c" }));
    auto other = std::find(events.begin(), events.end(), "other");
    auto firstEnd = std::find(events.begin(), events.end(), "end a");
    // If "other" was never logged, its iterator is the end of the list and this check fails too.
    EXPECT_LT(other, firstEnd) << "the other module waited for a busy module's queue";
}

TEST_F(ModuleInterface, FirstAnswerSettlesAndLaterOnesAreIgnored)
{
    EXPECT_EQ(eval("await Kelo.modules.Recorder.twice()"), R"("first")");
    EXPECT_EQ(eval("await Kelo.modules.Recorder.later()"), R"({"state":2,"timestamp":1700000000000})");
    // An empty answer arrives as undefined, not as null.
    EXPECT_EQ(eval("await Kelo.modules.Recorder.nothing()"), "undefined");
    EXPECT_EQ(eval("await Kelo.modules.Recorder.refuse().catch(e => [e instanceof Error, e.code, e.message])"),
        R"([true,"E_REFUSED","no, thank you"])");
}

TEST_F(ModuleInterface, ScriptNullAndUndefinedReachTheMethodAsAbsent)
{
    EXPECT_EQ(eval("await Promise.all([null, undefined, '', 'x'].map(v => Kelo.modules.Recorder.echo(v)))"),
        R"(["absent","absent","text ","text x"])");
}

// The doubled backslashes leave the escapes to the script's parser. slice(5) drops the "text "
// prefix, and spreading walks code points, so a valid surrogate pair counts as one, 1f600, while a
// lone half becomes fffd. The zero character must not cut the text short.
TEST_F(ModuleInterface, TextsReachTheMethodWholeWithUnpairedSurrogatesReplaced)
{
    // Each answer as its code points: "text " is 74 65 78 74 20.
    EXPECT_EQ(eval("(await Promise.all(['a\\u0000b', 'a\\uD800b', '\\uDC00x', '\\uD83D\\uDE00'].map(v => Kelo.modules.Recorder.echo(v))))"
                   ".map(t => [...t.slice(5)].map(c => c.codePointAt(0).toString(16)).join(' '))"),
        R"(["61 0 62","61 fffd 62","fffd 78","1f600"])");
}

TEST_F(ModuleInterface, CallsThatDoNotFitTheMethodAreRefusedBeforeTheModule)
{
    struct Case {
        const char* call;
        const char* message;
    };
    // The expected counts leave out resolve and reject: echo takes 1 argument and twice takes 0.
    // The name in parentheses comes from the signature.
    const Case cases[] = {
        { "echo()", "Recorder.echo: expected 1 argument, got 0" },
        { "echo('a', 'b')", "Recorder.echo: expected 1 argument, got 2" },
        { "echo(42)", "Recorder.echo: argument 1 (text) must be a string, null or undefined, not a number" },
        { "echo({})", "Recorder.echo: argument 1 (text) must be a string, null or undefined, not an object" },
        { "twice(1)", "Recorder.twice: expected 0 arguments, got 1" },
    };
    // Earlier tests have already raised the counter, so only the difference counts. The cases call
    // echo and twice, which both add to it on entry.
    int before = log.calls;
    for (const auto& c : cases) {
        // A refused call rejects its promise rather than throwing; one that was let through would
        // read 'fulfilled' and fail the comparison.
        auto refused = eval(std::string("await Kelo.modules.Recorder.") + c.call + ".then(() => 'fulfilled', e => [e.name, e.message])");
        EXPECT_EQ(refused, std::string(R"(["TypeError",")") + c.message + "\"]") << c.call;
    }
    EXPECT_EQ(log.calls, before) << "a refused call reached the module";
}
