// The installer's texts reach the screen through the W calls, converted from
// Windows-1252: every byte shows as itself whatever the ANSI code page (the
// stand-in's is 1251), and a text too long is cut, not lost.
#include "control_ui.h"
#include "wide_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WideText, EveryByteShowsAsItselfAndALongTextIsCut) {
    std::string everyByte;
    for (int b = 1; b < 0x100; b++)
        everyByte += (char)b;
    const std::string longest(WIDE_TEXT_SIZE - 1, 'x');
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {everyByte, everyByte},
        {"", ""},
        {longest, longest},
        {longest + "\xE4\xF6\xFC", longest},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.size());
        HostResetUi();
        EXPECT_EQ(ShowMessage(NULL, c.text.c_str(), c.text.c_str(), MB_OKCANCEL), IDOK);
        ASSERT_EQ(HostMessageBoxes().size(), 1u);
        EXPECT_EQ(HostMessageBoxes()[0].text, c.shown);
        EXPECT_EQ(HostMessageBoxes()[0].caption, c.shown);
        EXPECT_EQ(HostMessageBoxes()[0].flags, (UINT)MB_OKCANCEL);
    }
}

TEST(WideText, ANullCaptionStaysTheSystemsOne) {
    HostResetUi();
    HostQueueMessageBoxAnswer(IDNO);
    EXPECT_EQ(ShowMessage(NULL,
                          "Gr\xF6\xDF"
                          "e",
                          NULL, MB_YESNO),
              IDNO);
    ASSERT_EQ(HostMessageBoxes().size(), 1u);
    EXPECT_EQ(HostMessageBoxes()[0].caption, "Error");
    EXPECT_EQ(HostMessageBoxes()[0].text, "Gr\xF6\xDF"
                                          "e");
}

TEST(WideText, TextsOfNoWindowAreRefused) {
    HostResetUi();
    EXPECT_FALSE(SetTextCp1252((HWND)0x1234, "f\xFCr"));
    EXPECT_FALSE(SetDlgItemTextCp1252((HWND)0x1234, 1001, "f\xFCr"));
}

} // namespace
