// The installer's resources as the host stand-in sees them: the compiled
// resource file (.res, built from res/installer.rc with the host build) read
// at run time, with its classic DIALOG templates taken apart for the dialog
// manager and for the tests that check them.
#ifndef QMINST_HOST_DIALOG_TEMPLATES_H
#define QMINST_HOST_DIALOG_TEMPLATES_H

#include <windows.h>

#include <string>
#include <vector>

// One resource of the .res file. A type or name given by number has its
// text empty; one given by name has its number 0.
struct HostResource {
    int typeId;
    std::string typeName; // e.g. "LASTRES"
    int nameId;
    std::string nameText;
    int language; // 1033
    std::string data;
};

// One control of a DIALOG template; texts are Windows-1252 bytes.
struct HostDialogControl {
    DWORD style, exStyle;
    int x, y, cx, cy; // dialog units
    int id;           // -1 for the statics the program never addresses
    int classAtom;    // 0x80 button, 0x81 edit, 0x82 static, ...; 0 when named
    std::string className;
    std::string text;
};

struct HostDialogTemplate {
    int id;
    DWORD style, exStyle;
    int x, y, cx, cy; // dialog units
    std::string caption;
    int fontSize; // points, when DS_SETFONT
    std::string fontName;
    std::vector<HostDialogControl> controls;
};

// Takes a .res file apart; false when it is not one. DIALOGS gets every
// DIALOG (type 5) resource with a numbered name.
bool HostParseResources(const std::string &bytes, std::vector<HostResource> &resources,
                        std::vector<HostDialogTemplate> &dialogs);

// The installer's own resources, read once from the host build's .res file;
// a file that cannot be read or parsed ends the process with a message.
const std::vector<HostResource> &HostResources();
// Template ID of the installer's resources, or null.
const HostDialogTemplate *HostFindDialogTemplate(int id);

#endif
