// How qminst reads installer files: the text it shows, the names it gives,
// what it calls damaged, and its integrity manifest.
#include "display.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShownText, EscapesEveryControlAndKeepsPrintableText) {
    struct Case {
        std::string in, shown;
        size_t width;
    } cases[] = {
        {"Schöner Tag", "Schöner Tag", 11},
        {"\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07", 16},
        {"a\nb\tc\rd", "a\\x0ab\\x09c\\x0dd", 16},
        {std::string("nul\0x", 5), "nul\\x00x", 8},
        {"del\x7f", "del\\x7f", 7},
        {"\xc2\x81\xc2\x8d\xc2\x8f\xc2\x90\xc2\x9d", "\\x81\\x8d\\x8f\\x90\\x9d", 20},
        {"\xc2\x85 NEL, \xc2\x9b CSI", "\\x85 NEL, \\x9b CSI", 18},
        {"\xc2\xa0nbsp \xe2\x82\xac", "\xc2\xa0nbsp \xe2\x82\xac", 7},
        {"back\\slash", "back\\slash", 10},
        {"bad \xff \xc3 \xc0\xaf \xed\xa0\x80", "bad \\xff \\xc3 \\xc0\\xaf \\xed\\xa0\\x80", 35},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ShownText(c.in), c.shown) << c.shown;
        EXPECT_EQ(ShownWidth(ShownText(c.in)), c.width) << c.shown;
    }
    EXPECT_EQ(PaddedTo("Grüße", 7), "Grüße  ");
    EXPECT_EQ(PaddedTo("Grüße", 3), "Grüße");
}

} // namespace
