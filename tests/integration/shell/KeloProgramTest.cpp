// The kelo program as a user starts it: real process, real runtime, real modules.
#include "support/ChildProcess.h"
#include "support/RuntimeHarness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

using kelo::test::ChildProcess;

// `kelo ARGUMENTS`, killed when the test leaves it running.
ChildProcess program(const std::vector<std::string>& arguments)
{
    return ChildProcess(KELO_PROGRAM, arguments);
}

// One newline at the end is dropped, then the text after the newline before it is returned.
// "a\n2\n" has size 4: `end` is 3, the search back from 2 finds the newline at 1, and one
// character from 2 on gives "2". Text without another newline comes back from its start, and empty
// text gives an empty string.
std::string lastLine(const std::string& text)
{
    auto end = text.ends_with('\n') ? text.size() - 1 : text.size();
    auto start = text.rfind('\n', end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

} // namespace

TEST(KeloProgram, EvalPrintsTheValueAsJsonOnTheLastLine)
{
    struct Case {
        const char* expression;
        int status;
        const char* lastLine; // of standard output; for failures, a part of standard error
    };
    const Case cases[] = {
        { "1 + 1", 0, "2" },
        { "await Kelo.modules.NativeUtils.getDeviceID().then(id => typeof id === 'string' && id.length > 0)", 0, "true" },
        { "Object.keys(Kelo.modules.NativeUtils)", 0, R"(["getDeviceID","getDeviceName","getPing","measureLatency","showNotification"])" },
        // Without a window there is no desktop to tell.
        { "await Kelo.modules.NativeUtils.showNotification('Kelo', 'a test')", 0, "false" },
        { "({ a: [1, 'b', null] })", 0, R"({"a":[1,"b",null]})" },
        { "undefined", 0, "undefined" },
        { "nothing.here", 1, "ReferenceError: Can't find variable: nothing" },
        { "await Promise.reject(new Error('no way'))", 1, "Error: no way" },
        { "(", 1, "SyntaxError: Unexpected token ')'" },
        { "1 +* 2", 1, "SyntaxError: Unexpected token '*'" },
        { "", 1, "kelo: nothing to evaluate" },
        { " \n\t", 1, "kelo: nothing to evaluate" },
    };
    // Each case starts a process of its own, so nothing an expression leaves behind can affect the
    // next.
    for (const auto& c : cases) {
        auto outcome = program({ "--eval", c.expression }).finish();
        EXPECT_EQ(outcome.status, c.status) << c.expression << "\n" << outcome.err;
        // The value is compared as a whole line, because other output may come before it on
        // standard output. An error message is only searched for, as standard error may say more
        // around it.
        if (c.status == 0)
            EXPECT_EQ(lastLine(outcome.out), c.lastLine) << c.expression;
        else {
            EXPECT_NE(outcome.err.find(c.lastLine), std::string::npos) << c.expression << "\n" << outcome.err;
            // A failure points into the expression or says nothing of where, never into the
            // runtime's own script.
            EXPECT_EQ(outcome.err.find("kelo://prelude.js"), std::string::npos) << c.expression << "\n" << outcome.err;
        }
    }
}

TEST(KeloProgram, RunsTheBundleHeadlessAndEndsCleanlyOnInterrupt)
{
    // The component draws twice: first with "…", then with "known" once the device ID has been
    // fetched. The ID itself is not shown, since it differs between machines and the expected text
    // could not be fixed.
    kelo::test::BundleFile bundle(R"(const { h, useState } = Kelo;
        Kelo.registerComponent('kelodesktop', () => () => {
            const [id, setId] = useState('…');
            useState(() => Kelo.modules.NativeUtils.getDeviceID().then(() => setId('known')));
            return h('View', null, h('Text', { text: `id ${id}` }), h('Button', { title: 'Quit' }));
        });
    )");
    auto kelo = program({ "--bundle", bundle.path().string() });
    EXPECT_TRUE(kelo.waitForOutput("Text: id known\n")) << kelo.output();
    // The second drawing has been waited for, so the first must already be in the collected
    // output. The whole tree is matched, with its indentation.
    EXPECT_NE(kelo.output().find("── kelodesktop ──\nView\n  Text: id …\n  Button: [Quit]\n"), std::string::npos) << kelo.output();
    // Sent only after output has been seen, when the program is known to be up and running its
    // bundle. Status 0 then means that it handled the interrupt and ended by itself.
    kelo.signal(SIGINT);
    auto outcome = kelo.finish();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
}

TEST(KeloProgram, FailsClearlyWithoutItsBundleOrOnABadOption)
{
    auto missing = program({ "--bundle", "/nonexistent/kelo.jsbundle" }).finish();
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("kelo: cannot read the bundle /nonexistent/kelo.jsbundle"), std::string::npos) << missing.err;

    // A bundle that shows nothing: it registers another name, or fails before it registers.
    for (const char* source : { "Kelo.registerComponent('other', () => () => Kelo.h('View', null));",
             "throw new Error('broken bundle'); Kelo.registerComponent('kelodesktop', () => () => null);" }) {
        // Both sources must end in the same message: the first registers "other" only, the second
        // throws before it reaches its registration.
        kelo::test::BundleFile bundle(source);
        auto nothing = program({ "--headless", "--bundle", bundle.path().string() }).finish();
        EXPECT_EQ(nothing.status, 1) << source;
        EXPECT_NE(nothing.err.find("kelo: the bundle registers no component named \"kelodesktop\""), std::string::npos) << nothing.err;
        EXPECT_EQ(nothing.err.find("kelo://prelude.js"), std::string::npos) << nothing.err;
    }

    auto bad = program({ "--frobnicate" }).finish();
    // 2 is for a command line that makes no sense, 1 for a run that failed. The usage goes to
    // standard error here, whereas the text that was asked for with --help goes to standard output
    // with status 0.
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("Usage: kelo"), std::string::npos) << bad.err;

    auto help = program({ "--help" }).finish();
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--eval EXPRESSION"), std::string::npos);
}

TEST(KeloProgram, TellsTheProjectsVersion)
{
    auto version = program({ "--version" }).finish();
    EXPECT_EQ(version.status, 0);
    // The whole output is compared, so an additional line would fail. The literals are joined by
    // the compiler, which requires KELO_PROJECT_VERSION to be defined as a quoted string.
    EXPECT_EQ(version.out, "kelo " KELO_PROJECT_VERSION "\n");
}
