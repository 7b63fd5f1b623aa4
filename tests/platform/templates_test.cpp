// The installer's resources as compiled from res/installer.rc: the dialog
// templates control by control, the languages and the order that puts the
// anchor resource last.
#include "dialog_templates.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// These are the predefined class atoms that a dialog template stores in place of a class name.
const int kButton = 0x80, kStatic = 0x82;
// The resource compiler gives these three styles to a text control by itself, so they appear here
// though a script need not spell them out.
const DWORD kChildStatic = WS_CHILD | WS_VISIBLE | WS_GROUP;

// One control as the compiled template should hold it. Positions and sizes are in dialog units,
// not pixels, and the id -1 marks a text that no code addresses by number.
struct ExpectedControl {
    int id, classAtom;
    DWORD style;
    int x, y, cx, cy;
    const char *text;
};

// Controls are compared by position in the template, so a mere change of order fails too. That
// order is also the one in which the Tab key moves through the dialog.
void ExpectControls(const HostDialogTemplate &dialog,
                    const std::vector<ExpectedControl> &expected) {
    // This leaves the helper when the counts differ, so the loop below cannot index past either
    // list.
    ASSERT_EQ(dialog.controls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        const HostDialogControl &c = dialog.controls[i];
        const ExpectedControl &e = expected[i];
        // The trace names dialog and control, because the same expectations run for each dialog
        // and a failure would otherwise not tell which control it means.
        SCOPED_TRACE("dialog " + std::to_string(dialog.id) + ", control " + std::to_string(i));
        EXPECT_EQ(c.id, e.id);
        EXPECT_EQ(c.classAtom, e.classAtom);
        EXPECT_EQ(c.style, e.style);
        EXPECT_EQ(c.exStyle, 0u);
        EXPECT_EQ(c.x, e.x);
        EXPECT_EQ(c.y, e.y);
        EXPECT_EQ(c.cx, e.cx);
        EXPECT_EQ(c.cy, e.cy);
        EXPECT_EQ(c.text, e.text);
    }
}

void ExpectFrame(const HostDialogTemplate *dialog, DWORD style, int cx, int cy,
                 const char *caption) {
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->style, style);
    EXPECT_EQ(dialog->exStyle, 0u);
    EXPECT_EQ(dialog->x, 0);
    EXPECT_EQ(dialog->y, 0);
    EXPECT_EQ(dialog->cx, cx);
    EXPECT_EQ(dialog->cy, cy);
    EXPECT_EQ(dialog->caption, caption);
    // The font belongs to the layout: dialog units are scaled by its character size, so another
    // font would change the window's size in pixels.
    EXPECT_EQ(dialog->fontSize, 8);
    EXPECT_EQ(dialog->fontName, "MS Sans Serif");
}

// Both buttons lack WS_VISIBLE, so they exist with their ids but do not show. The caption and
// control 1001 are empty in the template, leaving their texts to be set at run time.
TEST(Templates, ProgressDialogHasHiddenButtonsAndThreeCentredLines) {
    const HostDialogTemplate *dialog = HostFindDialogTemplate(103);
    ExpectFrame(dialog, WS_POPUP | WS_VISIBLE | DS_MODALFRAME | DS_SETFONT, 187, 75, "");
    // SS_NOPREFIX on control 1001 makes an ampersand in its text appear as it is, where other
    // static controls would underline the next letter.
    ExpectControls(
        *dialog, {
                     {1, kButton, WS_CHILD | BS_DEFPUSHBUTTON | WS_TABSTOP, 131, 6, 50, 14, "OK"},
                     {2, kButton, WS_CHILD | BS_PUSHBUTTON | WS_TABSTOP, 131, 23, 50, 14, "Cancel"},
                     {-1, kStatic, kChildStatic | SS_CENTER, 50, 15, 86, 8, "Installation"},
                     {-1, kStatic, kChildStatic | SS_CENTER, 48, 50, 90, 8, "Bitte warten..."},
                     {1001, kStatic, kChildStatic | SS_CENTER | SS_NOPREFIX, 13, 31, 159, 8, ""},
                 });
}

TEST(Templates, InformationDialogNamesTheProductAndItsMaker) {
    const HostDialogTemplate *dialog = HostFindDialogTemplate(104);
    // Unlike the progress dialog, this one has a caption bar and a system menu.
    ExpectFrame(dialog,
                WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT, 205,
                154, "Bestellinformation f\xFCr Quellmar");
    const DWORD centred = kChildStatic | SS_CENTER;
    // Texts are compared as Windows-1252 bytes. The street name is split after \xDF because a
    // hexadecimal escape takes in all hex digits that follow, and the next letter is an e.
    ExpectControls(
        *dialog,
        {
            {-1, kStatic, centred, 23, 25, 158, 10, "*** QUELLMAR ***"},
            {-1, kStatic, kChildStatic | SS_LEFT, 157, 18, 11, 8, "TM"},
            {1, kButton, WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON | WS_TABSTOP, 78, 134, 50, 14,
             "OK"},
            {-1, kStatic, centred, 23, 7, 158, 10, "Dieses Programm wurde erzeugt mit:"},
            {-1, kStatic, centred, 23, 42, 158, 8, "Keine Programmierkenntnisse n\xF6tig!"},
            {-1, kStatic, centred, 23, 59, 158, 8, "Kostenlose Bildschirmschoner gibt's bei:"},
            {-1, kStatic, centred, 23, 74, 158, 8, "www.quellmar.example"},
            {-1, kStatic, centred, 23, 91, 158, 36,
             "Quellmar Software GmbH\nMusterstra\xDF"
             "e 12\nD-12345 Musterstadt\n"
             "Tel. 01234 / 567890"},
        });
}

// English, but for the German version information; the anchor last.
TEST(Templates, ResourcesComeInScriptOrderWithTheAnchorLast) {
    // A resource type is either a number or a name. For a named type such as LASTRES the number is
    // 0, and for a numbered one the name is empty.
    struct Expected {
        int typeId;
        const char *typeName;
        int nameId;
        int language;
    };
    // The types are icon, dialog, icon group, version information and manifest by their standard
    // numbers: 3, 5, 14, 16 and 24. Language 1033 is US English and 1031 is German.
    const Expected order[] = {{3, "", 1, 1033},          {14, "", 101, 1033}, {5, "", 103, 1033},
                              {5, "", 104, 1033},        {16, "", 1, 1031},   {24, "", 1, 1033},
                              {0, "LASTRES", 1000, 1033}};
    const std::vector<HostResource> &resources = HostResources();
    ASSERT_EQ(resources.size(), sizeof order / sizeof order[0]);
    for (size_t i = 0; i < resources.size(); i++) {
        SCOPED_TRACE("resource " + std::to_string(i));
        EXPECT_EQ(resources[i].typeId, order[i].typeId);
        EXPECT_EQ(resources[i].typeName, order[i].typeName);
        EXPECT_EQ(resources[i].nameId, order[i].nameId);
        EXPECT_EQ(resources[i].nameText, "");
        EXPECT_EQ(resources[i].language, order[i].language);
    }
    EXPECT_EQ(resources.back().data.size(), 4u);
}

// The group names one 32 x 32 image in 16 colours: ICON 1.
TEST(Templates, IconGroupHoldsOneSixteenColourImage) {
    const std::vector<HostResource> &resources = HostResources();
    ASSERT_GE(resources.size(), 2u);
    const std::string &group = resources[1].data; // header 6 bytes, one 14-byte entry
    // 6 + 14 = 20 bytes, checked before the fields are read, so the indices up to 19 below are
    // within the data.
    ASSERT_EQ(group.size(), 20u);
    EXPECT_EQ(group[4], 1);                       // count
    // The cast keeps a byte of 128 or more from turning negative where char is signed.
    EXPECT_EQ((unsigned char)group[6], 32u);      // width
    EXPECT_EQ((unsigned char)group[7], 32u);      // height
    EXPECT_EQ((unsigned char)group[8], 16u);      // colours
    EXPECT_EQ(group[12], 4);                      // bits per pixel
    // The member's number is stored low byte first, and the shift binds tighter than the OR.
    EXPECT_EQ(group[18] | group[19] << 8, 1);     // member ICON 1
    const std::string &image = resources[0].data; // a BITMAPINFOHEADER, then the pixels
    // A BITMAPINFOHEADER has 40 bytes, which covers the fields read below: width at 4, height at 8
    // and bits per pixel at 14.
    ASSERT_GE(image.size(), 40u);
    int32_t width, height;
    // The fields are copied out because the string's bytes need not be aligned for an int32_t.
    memcpy(&width, image.data() + 4, 4);
    memcpy(&height, image.data() + 8, 4);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 64); // colour image and mask
    EXPECT_EQ(image[14], 4);
}

// The start of an executable and empty input must both be refused, rather than taken for a
// resource file that happens to hold nothing.
TEST(Templates, ForeignBytesAreNoResourceFile) {
    std::vector<HostResource> resources;
    std::vector<HostDialogTemplate> dialogs;
    EXPECT_FALSE(HostParseResources("MZ\x90 not a resource file", resources, dialogs));
    EXPECT_FALSE(HostParseResources("", resources, dialogs));
}

} // namespace
