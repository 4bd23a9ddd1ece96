/*
 * Checks the view tree: how a frame follows its superview's size under an autoresizing mask, how a
 * view changes superview, and which defaults it starts with. Frames are relative to the superview
 * with the origin at the bottom left, so the bottom margin is the y of a frame. Setting a
 * superview's frame passes the change of size down to its subviews, level by level.
 */
#include "platform/app/View.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

namespace kelo::platform {

// gtest finds this by argument-dependent lookup when an expectation on rectangles fails, so it
// stands in the namespace of the platform types and not in the unnamed one below.
void PrintTo(const Rect& rect, std::ostream* out)
{
    *out << "{(" << rect.origin.x << ", " << rect.origin.y << ") " << rect.size.width << "x" << rect.size.height << "}";
}

namespace {

// Flexible in everything but the right margin; the value is 59, as the last test checks.
constexpr View::AutoresizingMask filling
    = View::FlexibleLeftMargin | View::FlexibleWidth | View::FlexibleBottomMargin | View::FlexibleHeight | View::FlexibleTopMargin;

Rect rect(double x, double y, double width, double height)
{
    return {{x, y}, {width, height}};
}

TEST(ViewTest, AutoresizingFollowsTheMask)
{
    // One resize of the superview and the frame the subview should have after it.
    struct Step {
        Size superviewSize;
        Rect expected;
    };
    // The change along an axis is shared among the flexible parts by their lengths. A left margin
    // of 100 and a width of 300 in a superview growing from 400 to 800 take 100 and 300 of the
    // 400, giving x 200 and width 600. Where the flexible lengths are all zero, as in the empty
    // superview, the extent takes the change if it is flexible.
    const struct {
        std::string_view name;
        View::AutoresizingMask mask;
        Rect superview;
        Rect subview;
        // Steps build on each other, each starting from the frame the last one left. In the
        // centring case 400 to 600 moves x from 100 to 200, and 600 to 200 then takes 200 from
        // each margin, back to 0.
        std::vector<Step> steps;
    } cases[] = {
        {"59 with zero margins keeps filling", filling, rect(0, 0, 420, 640), rect(0, 0, 420, 640),
            {{{800, 600}, rect(0, 0, 800, 600)}, {{300, 900}, rect(0, 0, 300, 900)}, {{1, 1}, rect(0, 0, 1, 1)},
                {{1920, 1080}, rect(0, 0, 1920, 1080)}, {{420, 640}, rect(0, 0, 420, 640)}}},
        {"59 fills from an empty superview", filling, rect(0, 0, 0, 0), rect(0, 0, 0, 0),
            {{{420, 640}, rect(0, 0, 420, 640)}, {{500, 300}, rect(0, 0, 500, 300)}}},
        {"59 without flexible width moves instead of growing", filling & ~View::FlexibleWidth, rect(0, 0, 420, 640),
            rect(0, 0, 420, 640), {{{800, 640}, rect(380, 0, 420, 640)}, {{800, 1000}, rect(380, 0, 420, 1000)}}},
        {"not sizable", View::NotSizable, rect(0, 0, 400, 400), rect(10, 20, 100, 50),
            {{{800, 600}, rect(10, 20, 100, 50)}, {{50, 50}, rect(10, 20, 100, 50)}}},
        {"flexible margins centre", View::FlexibleLeftMargin | View::FlexibleRightMargin, rect(0, 0, 400, 400),
            rect(100, 0, 200, 50), {{{600, 400}, rect(200, 0, 200, 50)}, {{200, 400}, rect(0, 0, 200, 50)}}},
        {"change shared in proportion to lengths", View::FlexibleLeftMargin | View::FlexibleWidth, rect(0, 0, 400, 100),
            rect(100, 0, 300, 100), {{{800, 100}, rect(200, 0, 600, 100)}}},
        {"extent never below zero", View::FlexibleWidth, rect(0, 0, 100, 100), rect(10, 0, 80, 100),
            {{{50, 100}, rect(10, 0, 30, 100)}, {{10, 100}, rect(10, 0, 0, 100)}}},
        {"flexible top margin keeps the bottom", View::FlexibleTopMargin, rect(0, 0, 100, 100), rect(0, 0, 100, 20),
            {{{100, 300}, rect(0, 0, 100, 20)}}},
        {"flexible bottom margin keeps the top", View::FlexibleBottomMargin, rect(0, 0, 100, 100), rect(0, 80, 100, 20),
            {{{100, 300}, rect(0, 280, 100, 20)}}},
        {"flexible right margin keeps the left", View::FlexibleRightMargin, rect(0, 0, 100, 100), rect(0, 0, 20, 100),
            {{{300, 100}, rect(0, 0, 20, 100)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        View superview(c.superview);
        auto subview = std::make_shared<View>(c.subview);
        subview->setAutoresizingMask(c.mask);
        superview.addSubview(subview);
        for (const auto& step : c.steps) {
            // The origin stays the same, so only the size can affect the subview. An extent stops
            // at zero: a width of 30 in a superview shrinking by 40 becomes 0, not -10.
            superview.setFrame({c.superview.origin, step.superviewSize});
            EXPECT_EQ(subview->frame(), step.expected) << "superview " << step.superviewSize.width << "x" << step.superviewSize.height;
        }
    }
}

TEST(ViewTest, ResizingReachesEveryLevelAndMovingResizesNothing)
{
    View window(rect(0, 0, 420, 640));
    auto content = std::make_shared<View>(window.bounds());
    auto inner = std::make_shared<View>(rect(0, 0, 420, 640));
    content->setAutoresizingMask(filling);
    inner->setAutoresizingMask(filling);
    window.addSubview(content);
    content->addSubview(inner);

    // Only the window is resized by hand; `inner` can follow only through the new frame of
    // `content`.
    window.setFrame(rect(0, 0, 1000, 200));
    EXPECT_EQ(content->frame(), rect(0, 0, 1000, 200));
    EXPECT_EQ(inner->frame(), rect(0, 0, 1000, 200));

    // Same size at another origin. Subview frames are relative to their superview, so they stay,
    // and so do the window's own bounds, which start at zero.
    window.setFrame(rect(300, 500, 1000, 200));
    EXPECT_EQ(content->frame(), rect(0, 0, 1000, 200));
    EXPECT_EQ(inner->frame(), rect(0, 0, 1000, 200));
    EXPECT_EQ(window.bounds(), rect(0, 0, 1000, 200));
}

TEST(ViewTest, SubviewsKnowTheirOneSuperview)
{
    View first;
    View second;
    auto subview = std::make_shared<View>();
    first.addSubview(subview);
    ASSERT_EQ(subview->superview(), &first);
    ASSERT_EQ(first.subviews().size(), 1u);

    // Adding to a second superview takes the view out of the first, so it is in one list of
    // subviews at a time.
    second.addSubview(subview);
    EXPECT_EQ(subview->superview(), &second);
    EXPECT_TRUE(first.subviews().empty());
    EXPECT_EQ(second.subviews(), std::vector<std::shared_ptr<View>> {subview});

    auto superview = std::make_unique<View>();
    auto survivor = std::make_shared<View>();
    superview->addSubview(survivor);
    // The survivor is still owned here, so its pointer to the destroyed superview has to be
    // cleared or it would dangle.
    superview.reset();
    EXPECT_EQ(survivor->superview(), nullptr);
}

TEST(ViewTest, KeepsBackgroundColorAndMask)
{
    View view;
    EXPECT_EQ(view.backgroundColor(), std::nullopt);
    EXPECT_EQ(view.autoresizingMask(), View::NotSizable);
    view.setBackgroundColor(Color::windowBackgroundColor());
    view.setAutoresizingMask(filling);
    EXPECT_EQ(view.backgroundColor(), Color::windowBackgroundColor());
    EXPECT_EQ(view.autoresizingMask(), 59u);
}

} // namespace
} // namespace kelo::platform
