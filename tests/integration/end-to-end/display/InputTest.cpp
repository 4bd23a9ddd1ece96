// Real input into the window reaching the bundle, and the bundle's renderings reaching the
// widgets: clicks on buttons, typing into entries, widgets updated in place.
#include "KeloOnDisplay.h"
#include "support/RuntimeHarness.h"

#include <gtest/gtest.h>
#include <gtkmm/box.h>

namespace kelo::test {
namespace {

// The text has to match in full, so "Typed: " is true only while nothing follows the colon, and
// the label has to be mapped.
bool shows(std::string_view text)
{
    auto* label = findLabel(text);
    return label && label->get_mapped();
}

// Follows a click the whole way round: X server, GTK button, the bundle's handler, a new
// rendering, and the label that shows the count.
TEST(WindowInput, AClickReachesTheButtonsHandlerAndTheBundleRendersAgain)
{
    // The two handlers add 1 and 100, so that the count tells which of them ran.
    BundleFile bundle(R"(const { h, useState } = Kelo; Kelo.registerComponent('kelodesktop', () => () => {
        const [count, setCount] = useState(0);
        return h('View', null,
            h('Text', { text: `Pressed ${count}` }),
            h('View', { direction: 'row' },
                h('Button', { title: count ? `Press (${count})` : 'Press', onPress: () => setCount((n) => n + 1) }),
                h('Button', { title: 'Never', disabled: true, onPress: () => setCount((n) => n + 100) })));
    });)");
    EXPECT_EQ(runKeloOnDisplay(bundle.path(), [] {
        ASSERT_TRUE(waitFor([] { return shows("Pressed 0"); }));
        // This pointer is used again after later renderings, which works only as long as the
        // button is updated and not replaced.
        Gtk::Button* press = findButton("Press");
        ASSERT_NE(press, nullptr);
        click(*press);
        ASSERT_TRUE(waitFor([] { return shows("Pressed 1"); })) << "the click did not reach onPress";
        EXPECT_EQ(findButton("Press (1)"), press) << "the button is updated in place, not replaced";

        click(*findButton("Never")); // disabled: GTK does not let the click through
        // A click that is rightly ignored leaves nothing to wait for. The click after it does:
        // input arrives in order, so once its effect shows, the click on "Never" has been dealt
        // with.
        click(*press);
        ASSERT_TRUE(waitFor([] { return shows("Pressed 2"); }));
        // 1 + 100 + 1 = 102, in whichever order the two handlers ran. When all is well this waits
        // the full half second, to give a late handler its chance.
        EXPECT_FALSE(waitFor([] { return shows("Pressed 102"); }, 0.5)) << "a disabled button's handler ran";
    }), 0);
}

// Each rendering hands the entry a `value` that may be older than what has just been typed. If
// such a value were written back, characters would be lost or the cursor would jump.
TEST(WindowInput, TypingKeepsTheFocusAndTheWholeTextAcrossRenderings)
{
    // Renders every 20 ms besides the renderings that typing causes.
    BundleFile bundle(R"(const { h, useState } = Kelo; Kelo.registerComponent('kelodesktop', () => () => {
        const [text, setText] = useState('');
        const [ticks, setTicks] = useState(0);
        useState(() => setInterval(() => setTicks((n) => n + 1), 20));
        return h('View', null,
            h('TextInput', { value: text, placeholder: 'type here', onChangeText: setText }),
            h('Text', { text: `Typed: ${text}` }),
            h('Text', { text: `Ticks ${ticks}` }),
            h('Button', { title: 'Clear', onPress: () => setText('') }));
    });)");
    EXPECT_EQ(runKeloOnDisplay(bundle.path(), [] {
        ASSERT_TRUE(waitFor([] { return shows("Typed: "); }));
        auto entries = findEntries();
        ASSERT_EQ(entries.size(), 1u);
        Gtk::Entry& entry = *entries.front();
        EXPECT_EQ(entry.get_placeholder_text().raw(), "type here");
        ASSERT_TRUE(clickToFocus(entry)) << "clicks did not focus the entry";

        // 48 characters at 15 ms each take about 0.7 s, so the 20 ms timer causes many renderings
        // in the middle of the typing.
        const std::string typed = "Hello, Kelo 123 - typed while the bundle renders";
        runWhileServing({"xdotool", "type", "--delay", "15", typed});
        EXPECT_TRUE(waitFor([&] { return shows("Typed: " + typed); })) << "the bundle has: " << findLabel([](const std::string& t) {
            return t.starts_with("Typed: ");
        })->get_text().raw();
        EXPECT_EQ(entry.get_text().raw(), typed);
        // The position counts characters and size() counts bytes; they agree because the typed
        // text is plain ASCII.
        EXPECT_EQ(entry.get_position(), int(typed.size())) << "the cursor stays at the end of what was typed";
        EXPECT_TRUE(hasFocus(entry));

        // A value the bundle sets itself does reach the entry.
        click(*findButton("Clear"));
        // Here the value differs because the bundle changed it, so it has to replace the typed
        // text. Entry and label are polled together, as both follow from the same press of Clear.
        EXPECT_TRUE(waitFor([&] { return entry.get_text().empty() && shows("Typed: "); }));
        // Pressing Clear can move the focus to the button, so the entry is clicked again before
        // more keys are sent.
        click(entry);
        runWhileServing({"xdotool", "type", "--delay", "15", "again"});
        EXPECT_TRUE(waitFor([] { return shows("Typed: again"); }));
        EXPECT_EQ(entry.get_text().raw(), "again");
    }), 0);
}

// Holds on to the widgets of the first phase and compares them by address after the second, which
// shows whether each was kept or made anew.
TEST(WindowInput, ElementsBecomeTheirWidgetsAndRenderingsUpdateThemInPlace)
{
    // The first four children have the same types in both phases, in the same order, and differ
    // only in their properties. The fifth changes from Text to Button, so its widget cannot be
    // kept.
    BundleFile bundle(R"(const { h, useState } = Kelo; Kelo.registerComponent('kelodesktop', () => () => {
        const [phase, setPhase] = useState(0);
        useState(() => setTimeout(() => setPhase(1), 300));
        return phase === 0
            ? h('View', { direction: 'row' },
                h('Text', { text: 'first', style: 'title dim' }),
                h('Button', { title: 'button', disabled: true, style: 'suggested' }),
                h('TextInput', { value: 'secret', placeholder: 'p', secure: true }),
                h('Banner', { text: '' }),
                h('Text', { text: 'goes away' }))
            : h('View', null,
                h('Text', { text: 'second', style: 'heading' }),
                h('Button', { title: 'button 2', style: 'destructive' }),
                h('TextInput', { value: 'plain', placeholder: 'p2' }),
                h('Banner', { text: 'look here' }),
                h('Button', { title: 'came instead' }));
    });)");
    EXPECT_EQ(runKeloOnDisplay(bundle.path(), [] {
        ASSERT_TRUE(waitFor([] { return shows("first"); }));
        // Nothing from here to the next waitFor runs the main loop, so the second phase cannot
        // reach the widgets halfway through these checks.
        Gtk::Label* text = findLabel("first");
        Gtk::Button* button = findButton("button");
        ASSERT_EQ(findEntries().size(), 1u);
        Gtk::Entry* entry = findEntries().front();
        auto* box = dynamic_cast<Gtk::Box*>(text->get_parent());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->get_orientation(), Gtk::Orientation::HORIZONTAL);
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->get_sensitive());
        EXPECT_EQ(entry->get_text().raw(), "secret");
        EXPECT_FALSE(entry->get_visibility());
        EXPECT_EQ(entry->get_invisible_char(), gunichar(0x25CF)) << "a secure entry hides its text behind black circles";
        EXPECT_NE(findLabel("goes away"), nullptr);
        // Styles are the theme's classes; an empty banner shows nothing.
        EXPECT_TRUE(text->has_css_class("title-2") && text->has_css_class("dim-label"));
        EXPECT_TRUE(button->has_css_class("suggested-action"));
        // No other element of this phase has an empty text, so the exact match finds the banner.
        auto* banner = findLabel("");
        ASSERT_NE(banner, nullptr);
        EXPECT_FALSE(banner->is_drawable()) << "an empty banner is hidden";

        ASSERT_TRUE(waitFor([] { return shows("second"); }));
        EXPECT_TRUE(text->has_css_class("heading"));
        EXPECT_FALSE(text->has_css_class("title-2") || text->has_css_class("dim-label")) << "the previous style is taken back";
        EXPECT_TRUE(button->has_css_class("destructive-action"));
        EXPECT_FALSE(button->has_css_class("suggested-action"));
        // Compared with the pointer found while the banner was empty: hiding it must not mean
        // removing its widget.
        EXPECT_EQ(findLabel("look here"), banner) << "the banner updated in place";
        // Drawable means visible and mapped. Mapping can come later than the new text, so this is
        // polled while the properties around it are checked at once.
        EXPECT_TRUE(waitFor([&] { return banner->is_drawable(); })) << "a banner with a text is shown";
        EXPECT_EQ(findLabel("second"), text);
        EXPECT_EQ(findButton("button 2"), button);
        EXPECT_TRUE(button->get_sensitive());
        ASSERT_EQ(findEntries().size(), 1u);
        EXPECT_EQ(findEntries().front(), entry);
        EXPECT_EQ(entry->get_text().raw(), "plain");
        EXPECT_EQ(entry->get_placeholder_text().raw(), "p2");
        EXPECT_TRUE(entry->get_visibility());
        EXPECT_EQ(box->get_orientation(), Gtk::Orientation::VERTICAL);
        EXPECT_EQ(findLabel("goes away"), nullptr);
        ASSERT_NE(findButton("came instead"), nullptr);
        // The new button sits in the same box as before, so only the fifth child was exchanged and
        // the container survived its change of direction.
        EXPECT_EQ(findButton("came instead")->get_parent(), box);
    }), 0);
}

} // namespace
} // namespace kelo::test
