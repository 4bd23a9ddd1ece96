#include "device/WhiteSpace.h"

#include <gtest/gtest.h>

using kelo::device::trimWhiteSpaceAndNewlines;

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceAndNewlinesAtBothEndsOnly)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "", "" },
        { "abc", "abc" },
        { " \t\r\n\v\fabc \n", "abc" },
        { "a b\tc", "a b\tc" },
        { "\u00a0\u2003abc\u3000\u2029", "abc" },
        { "\u0085abc\u202f", "abc" },
        { "   ", "" },
        { "\u00e9t\u00e9 ", "\u00e9t\u00e9" },
        { "\u200babc", "\u200babc" }, // a zero-width space is not white space
        { "\xff abc \xfe", "\xff abc \xfe" }, // broken UTF-8 at the ends stays
        { " \xc3", "\xc3" }, // a cut-off sequence is not mistaken for space
    };
    for (auto [text, trimmed] : cases)
        EXPECT_EQ(trimWhiteSpaceAndNewlines(text), trimmed) << '"' << text << '"';
}
