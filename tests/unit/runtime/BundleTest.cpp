// Bundles run by the real runtime: start-up order, rendering, timers, errors.
#include "support/RuntimeHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <vector>

using namespace kelo;
using kelo::runtime::Element;

namespace {

// Collects the trees a root renders (they arrive on the runtime's thread).
struct Renders {
    // Guards texts, which the callback grows while the test's thread polls count().
    std::mutex mutex;
    std::vector<std::string> texts;
    // Each tree is flattened to text as it arrives, so tests compare plain strings and keep no
    // elements alive.
    runtime::Bridge::RenderCallback callback()
    {
        return [this](Element tree) {
            std::lock_guard lock(mutex);
            texts.push_back(runtime::renderText(tree));
        };
    }
    // A count of n, read under the lock, means the first n texts are fully written; tests wait for
    // it before they index texts.
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return texts.size();
    }
};

// The capture redirects the stderr of the whole process, so reports written on the runtime's
// thread are caught too. Captures cannot nest: GoogleTest aborts when a second one starts before
// the first is read.
std::string captureStderrWhile(const std::function<void()>& work)
{
    ::testing::internal::CaptureStderr();
    work();
    return ::testing::internal::GetCapturedStderr();
}

} // namespace

TEST(Bundle, RendersItsComponentAndRendersAgainOnceAfterBatchedStateChanges)
{
    // The updater form matters: two calls of c => c + 1 take count from 0 to 2, while two calls of
    // setCount(count + 1) in one task would both store 1. Each render assigns globalThis.bump
    // again, which lets the test trigger the changes from outside.
    test::BundleFile bundle(R"(const { h, useState } = Kelo;
        function Counter(props) {
            const [count, setCount] = useState(0);
            const [label, setLabel] = useState('start');
            globalThis.bump = () => { setCount(c => c + 1); setCount(c => c + 1); setLabel('bumped'); };
            return h('View', { direction: 'row' },
                h('Text', { text: `${props.greeting} ${label} ${count}` }),
                h('TextInput', { value: 'hunter2', secure: true, onChangeText: () => {} }),
                h('TextInput', { value: '', placeholder: 'Server' }),
                h('Button', { title: 'Go', disabled: true, onPress: () => bump() }));
        }
        Kelo.registerComponent('counter', () => Counter);
    )");
    test::BundleDelegate delegate(bundle.path());
    auto bridge = runtime::Bridge::create(delegate, nullptr);
    // Checked before an application is run: the count is already 1 when create() returns.
    EXPECT_EQ(delegate.asked, 1);

    Renders renders;
    bridge->runApplication("counter", platform::ScriptDictionary { { "greeting", "hello" } }, renders.callback());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return renders.count() == 1; }));
    // The seven characters of the secure value show as seven bullets, never as themselves. The
    // empty input shows its placeholder in parentheses, and the handler props leave no trace in
    // the text.
    EXPECT_EQ(renders.texts[0],
        "View (row)\n"
        "  Text: hello start 0\n"
        "  TextInput: [\u2022\u2022\u2022\u2022\u2022\u2022\u2022]\n"
        "  TextInput: [] (Server)\n"
        "  Button: [Go] (disabled)\n");

    ASSERT_TRUE(test::evaluate(*bridge, "bump()"));
    // The result is not asserted, so a timeout falls through to the count check and its message.
    // Waiting for at least 2 rather than exactly 2 lets a surplus render reach that check as well.
    test::runMainLoopUntil([&] { return renders.count() >= 2; });
    test::evaluate(*bridge, "0"); // anything rendered by now has been handed over
    ASSERT_EQ(renders.count(), 2u) << "three state changes in one task must render once";
    // The first line has 11 characters and the second 23, newlines included, so 34 covers just the
    // two lines that show the new state.
    EXPECT_EQ(renders.texts[1].substr(0, 34), "View (row)\n  Text: hello bumped 2\n");
}

TEST(Bundle, EventsReachTheHandlersOfTheLastRender)
{
    // registerComponent takes a function that returns the component, hence the double arrow. The
    // state setter itself is the handler, so the argument of the event becomes the new text.
    test::BundleFile bundle(R"(const { h, useState } = Kelo;
        Kelo.registerComponent('form', () => () => {
            const [text, setText] = useState('');
            return h('View', null, h('TextInput', { value: text, onChangeText: setText }), h('Text', { text: `typed ${text}` }));
        });
    )");
    test::BundleDelegate delegate(bundle.path());
    auto bridge = runtime::Bridge::create(delegate, nullptr);
    // Keeps the elements themselves, unlike Renders, because the test has to take a handler out of
    // the first tree.
    std::mutex mutex;
    std::vector<Element> trees;
    // The returned tag names this root when an event is sent back to it.
    int tag = bridge->runApplication("form", std::nullopt, [&](Element tree) {
        std::lock_guard lock(mutex);
        trees.push_back(std::move(tree));
    });
    auto rendered = [&](std::size_t n) {
        std::lock_guard lock(mutex);
        return trees.size() >= n;
    };
    ASSERT_TRUE(test::runMainLoopUntil([&] { return rendered(1); }));
    // Children keep the order of the h call: 0 is the TextInput, 1 the Text. No further render is
    // due until the event below changes the state, so the tree is read without the lock.
    auto handler = trees[0].children[0].handlerProp("onChangeText");
    ASSERT_TRUE(handler);
    // The list holds the handler's arguments: setText receives "kelo", and the second render shows
    // "typed kelo".
    bridge->dispatchEvent(tag, *handler, { "kelo" });
    ASSERT_TRUE(test::runMainLoopUntil([&] { return rendered(2); }));
    EXPECT_EQ(trees[1].children[1].textProp("text"), "typed kelo");
}

TEST(Bundle, NestedFunctionComponentsRenderWithTheirOwnState)
{
    // The outer component has no state, so a second render can only come from the setter inside
    // Badge. The bare string child must come out as a Text element of its own.
    test::BundleFile bundle(R"(const { h, useState } = Kelo;
        function Badge({ label }) {
            const [times, setTimes] = useState(1);
            globalThis.again = () => setTimes(t => t + 1);
            return h('Text', { text: `${label} x${times}` });
        }
        Kelo.registerComponent('nested', () => () => h('View', null, 'plain text', h(Badge, { label: 'badge' })));
    )");
    test::BundleDelegate delegate(bundle.path());
    auto bridge = runtime::Bridge::create(delegate, nullptr);
    Renders renders;
    bridge->runApplication("nested", std::nullopt, renders.callback());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return renders.count() == 1; }));
    EXPECT_EQ(renders.texts[0], "View\n  Text: plain text\n  Text: badge x1\n");
    ASSERT_TRUE(test::evaluate(*bridge, "again()"));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return renders.count() == 2; }));
    // x2 shows that Badge kept its state across the render of the root; a component built afresh
    // would start at x1 again.
    EXPECT_EQ(renders.texts[1], "View\n  Text: plain text\n  Text: badge x2\n");
}

TEST(Bundle, TimersRunInOrderAndClearedOnesNever)
{
    auto bridge = runtime::Bridge::createWithoutBundle();
    // The synchronous push comes first, then the microtask once the script yields, then the timers
    // by due time rather than by order of creation: t150 is set first and arrives last. The extra
    // arguments 'arg' and 's' join to "args". The interval clears itself inside its third tick,
    // and the cancelled timer was due among those ticks, so a failed clearTimeout would show up
    // there.
    auto order = test::evaluate(*bridge, R"(await new Promise(done => {
        const seen = [];
        // far enough after the interval's three ticks that a loaded machine keeps the order
        setTimeout(() => seen.push('t150'), 150);
        setTimeout((a, b) => seen.push(a + b), 0, 'arg', 's');
        const cancelled = setTimeout(() => seen.push('cancelled'), 10);
        clearTimeout(cancelled);
        let ticks = 0;
        const interval = setInterval(() => { seen.push('tick'); if (++ticks === 3) clearInterval(interval); }, 5);
        Promise.resolve().then(() => seen.push('microtask'));
        seen.push('sync');
        setTimeout(() => done(seen), 200);
    }))");
    EXPECT_EQ(order, R"(["sync","microtask","args","tick","tick","tick","t150"])");
}

TEST(Bundle, ScriptExceptionsAndUnhandledRejectionsAreReportedWithTheirLocation)
{
    test::BundleFile bundle("const x = 1;\n"
                               "Promise.reject(new RangeError('nobody listens'));\n"
                               "function broken() { return undefinedThing.value; }\n"
                               "broken();\n");
    auto report = captureStderrWhile([&] {
        test::BundleDelegate delegate(bundle.path());
        auto bridge = runtime::Bridge::create(delegate, nullptr);
        // An exception at the top level of the bundle ends the bundle but not the engine, which
        // still evaluates script afterwards.
        EXPECT_EQ(test::evaluate(*bridge, "'still running'"), R"("still running")");
    });
    auto file = bundle.path().string();
    EXPECT_NE(report.find(file + ":3:"), std::string::npos) << report;
    EXPECT_NE(report.find("ReferenceError"), std::string::npos) << report;
    // A stack frame reads function@file:line:column, so this matches the frame of broken() and not
    // just the location checked above.
    EXPECT_NE(report.find("broken@" + file + ":3:"), std::string::npos) << "no stack in: " << report;
    EXPECT_NE(report.find("Unhandled promise rejection: " + file + ":2:"), std::string::npos) << report;
    EXPECT_NE(report.find("RangeError: nobody listens"), std::string::npos) << report;
}

// The runtime's objects are under `Kelo` alone, which a bundle can neither shadow nor
// replace: a bundle that tries is told so and its later lines do not run with a `Kelo` of
// its own.
TEST(Bundle, KeloIsTheOneGlobalOfOursAndABundleCannotReplaceIt)
{
    // report is a piece of text that must appear on stderr when the bundle is run.
    struct Case {
        const char* bundle;
        const char* report;
    };
    // The two declarations clash with the existing global, so the script is rejected as a whole.
    // The assignment fails only when it runs, and it needs strict mode: in sloppy mode a write to
    // a read-only global is silently dropped and the next line would set ran.
    const Case cases[] = {
        { "const Kelo = {};\nglobalThis.ran = true;\n", "Kelo" },
        { "function Kelo() {}\nglobalThis.ran = true;\n", "Kelo" },
        { "'use strict'; Kelo = {};\nglobalThis.ran = true;\n", "TypeError" },
    };
    for (const auto& c : cases) {
        test::BundleFile bundle(c.bundle);
        auto report = captureStderrWhile([&] {
            test::BundleDelegate delegate(bundle.path());
            auto bridge = runtime::Bridge::create(delegate, nullptr);
            // "undefined" for ran proves that the second line of the bundle did not run; the rest
            // proves that the runtime's own Kelo is still in place, with its keys in this order.
            EXPECT_EQ(test::evaluate(*bridge, "[typeof globalThis.ran, Object.keys(Kelo), Object.isFrozen(Kelo)]"),
                R"(["undefined",["modules","registerComponent","h","useState"],true])") << c.bundle;
            EXPECT_EQ(test::evaluate(*bridge, "['modules', 'registerComponent', 'h', 'useState'].map(k => typeof Kelo[k])"),
                R"(["object","function","function","function"])") << c.bundle;
            EXPECT_EQ(test::evaluate(*bridge, "['NativeModules', 'AppRegistry', 'h', 'useState'].map(k => k in globalThis)"),
                R"([false,false,false,false])") << c.bundle;
        });
        EXPECT_NE(report.find(c.report), std::string::npos) << c.bundle << "\n" << report;
    }
}

TEST(Bundle, AValueTooLargeToRenderIsAnErrorTheBundleSeesNotACrash)
{
    // A sparse array claims 2^32 - 1 elements without holding any.
    test::BundleFile bundle(R"(const { h } = Kelo;
        Kelo.registerComponent('huge', () => () => h('View', { items: new Array(4294967295) }));
    )");
    auto report = captureStderrWhile([&] {
        test::BundleDelegate delegate(bundle.path());
        auto bridge = runtime::Bridge::create(delegate, nullptr);
        Renders renders;
        bridge->runApplication("huge", platform::ScriptDictionary {}, renders.callback());
        EXPECT_EQ(test::evaluate(*bridge, "'still running'"), R"("still running")");
        // Read after the evaluation above, so that the render has had its turn; it failed before a
        // tree could reach the callback.
        EXPECT_EQ(renders.count(), 0u);
    });
    EXPECT_NE(report.find("an array of 4294967295 elements is more than the 100000 a native value may hold"), std::string::npos)
        << report;
}

TEST(Bundle, AMissingOrUnreadableBundleIsAFatalErrorThatNamesIt)
{
    // The threadsafe style starts the test binary afresh for each death test instead of only
    // forking, which matters because bridges run threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The evaluation gives the runtime time to deal with the bundle. Exit code 0 is reached only
    // if that did not end the process, so a missed fatal error differs from the expected code 1.
    auto run = [](std::optional<std::filesystem::path> path) {
        test::BundleDelegate delegate(std::move(path));
        auto bridge = runtime::Bridge::create(delegate, nullptr);
        test::evaluate(*bridge, "0");
        std::exit(0);
    };
    EXPECT_EXIT(run("/nonexistent/kelo/main.jsbundle"), ::testing::ExitedWithCode(1),
        "kelo: cannot read the bundle /nonexistent/kelo/main.jsbundle: .*No such file");
    // A directory exists but cannot be read as a file, so this takes a different way to failure
    // than the missing path above.
    EXPECT_EXIT(run(std::filesystem::temp_directory_path()), ::testing::ExitedWithCode(1), "kelo: cannot read the bundle /tmp");
    EXPECT_EXIT(run(std::nullopt), ::testing::ExitedWithCode(1), "kelo: there is no bundle to run: main.jsbundle is missing");
}

// A root that can never show anything ends the process, as a missing bundle does; a render
// that fails is only reported (above).
TEST(Bundle, AComponentTheBundleNeverRegisteredIsAFatalErrorThatNamesIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::BundleFile bundle("Kelo.registerComponent('counter', () => () => Kelo.h('View', null));");
    auto run = [&](const char* name) {
        test::BundleDelegate delegate(bundle.path());
        auto bridge = runtime::Bridge::create(delegate, nullptr);
        bridge->runApplication(name, std::nullopt, [](Element) {});
        test::evaluate(*bridge, "0");
        // Ends the child with the runtime still running, as a fatal error does: an exit that
        // ran the leak checker would count the live engine's memory as lost.
        std::_Exit(0);
    };
    // The control case: the same steps with the registered name leave the process alive up to
    // _Exit(0), so the failure below is due to the name alone.
    EXPECT_EXIT(run("counter"), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(run("kelodesktop"), ::testing::ExitedWithCode(1), "kelo: the bundle registers no component named \"kelodesktop\"");
}

// The engine's garbage-collection timers fire on the runtime's thread: the eden timers
// while the script allocates across many turns of its run loop, the full-collection timer
// once a grown heap goes quiet. Without the engine's main-thread set-up the process dies
// when that last one fires, within the idle seconds at the end.
TEST(Bundle, SurvivesGarbageCollectionTimersUnderSustainedAllocation)
{
    auto bridge = runtime::Bridge::createWithoutBundle();
    // 150 rounds of 20000 objects make 3000000, of which every thousandth is registered, 3000 in
    // all. Every tenth round drops the newer half of kept, giving the collector something to free
    // while the heap still grows. The | 0 is needed because a fractional length throws: at round
    // 50 the array holds 388125 objects, and half of that is 194062.5.
    auto collected = test::evaluate(*bridge, R"(await new Promise(done => {
        let finalized = 0;
        const registry = new FinalizationRegistry(() => { finalized++; });
        const kept = [];
        let rounds = 0;
        const round = () => {
            for (let i = 0; i < 20000; i++) {
                const junk = { i, text: 'x'.repeat(64) + i };
                if (i % 1000 === 0) registry.register(junk, i);
                kept.push(junk);
            }
            if (rounds % 10 === 0) kept.length = kept.length / 2 | 0;
            if (++rounds < 150) setTimeout(round, 5);
            else setTimeout(() => done(finalized), 4000);
        };
        round();
    }))", 60);
    ASSERT_TRUE(collected) << collected.error();
    // Which objects are finalized, and when, is up to the collector, so the test asks for no more
    // than one.
    EXPECT_GT(std::stoi(*collected), 0) << "no object was ever collected: the collector did not run";
}
