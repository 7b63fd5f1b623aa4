// Reads the compiled resource file of the installer. A .res file is a row of
// entries, each DWORD-aligned: DWORD data size, DWORD header size, type and
// name (0xFFFF + WORD number, or a NUL-terminated UTF-16 string), padding to
// a DWORD, DWORD data version, WORD memory flags, WORD language, DWORD
// version, DWORD characteristics; then the data. The first entry is empty.
#include "dialog_templates.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#ifndef QMINST_HOST_RES_FILE
#error "QMINST_HOST_RES_FILE names the compiled resource file"
#endif

namespace {

const int kDialogType = 5;

// Little-endian reader over a byte range that remembers an overrun.
struct Reader {
    const std::string &bytes;
    size_t at, end;
    bool bad;

    unsigned Word() {
        if (at + 2 > end) {
            bad = true;
            at = end;
            return 0;
        }
        unsigned v = (unsigned char)bytes[at] | (unsigned char)bytes[at + 1] << 8;
        at += 2;
        return v;
    }
    DWORD Dword() {
        DWORD low = Word();
        return low | (DWORD)Word() << 16;
    }
    void Align() { at = (at + 3) & ~(size_t)3; }
};

// UTF-16 code unit to Windows-1252; the templates hold Latin-1 letters only,
// anything else shows as '?'.
char ToCp1252(unsigned unit) {
    return unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF) ? (char)unit : '?';
}

std::string ReadString(Reader &r) {
    std::string out;
    for (unsigned unit = r.Word(); unit != 0 && !r.bad; unit = r.Word())
        out += ToCp1252(unit);
    return out;
}

// A number (0xFFFF + WORD) or a string; 0x0000 alone is "none".
void ReadNameOrNumber(Reader &r, int &number, std::string &text) {
    unsigned first = r.Word();
    number = 0;
    text.clear();
    if (first == 0xFFFF) {
        number = (int)r.Word();
    } else if (first != 0) {
        text += ToCp1252(first);
        text += ReadString(r);
    }
}

bool ParseDialog(const std::string &bytes, size_t begin, size_t end, HostDialogTemplate &dialog) {
    Reader r{bytes, begin, end, false};
    dialog.style = r.Dword();
    dialog.exStyle = r.Dword();
    unsigned count = r.Word();
    dialog.x = (short)r.Word();
    dialog.y = (short)r.Word();
    dialog.cx = (short)r.Word();
    dialog.cy = (short)r.Word();
    int number;
    std::string text;
    ReadNameOrNumber(r, number, text); // menu
    ReadNameOrNumber(r, number, text); // window class
    dialog.caption = ReadString(r);
    dialog.fontSize = 0;
    if (dialog.style & DS_SETFONT) {
        dialog.fontSize = (int)r.Word();
        dialog.fontName = ReadString(r);
    }
    for (unsigned i = 0; i < count && !r.bad; i++) {
        r.Align();
        HostDialogControl c;
        c.style = r.Dword();
        c.exStyle = r.Dword();
        c.x = (short)r.Word();
        c.y = (short)r.Word();
        c.cx = (short)r.Word();
        c.cy = (short)r.Word();
        c.id = (short)r.Word();
        ReadNameOrNumber(r, c.classAtom, c.className);
        int textNumber;
        ReadNameOrNumber(r, textNumber, c.text);
        unsigned extra = r.Word();
        r.at += extra;
        dialog.controls.push_back(c);
    }
    return !r.bad && r.at <= end;
}

void Fail(const std::string &why) {
    fprintf(stderr, "host stand-in: %s\n", why.c_str());
    abort();
}

struct Loaded {
    std::vector<HostResource> resources;
    std::vector<HostDialogTemplate> dialogs;
};

const Loaded &Load() {
    static Loaded loaded;
    static bool done = false;
    if (!done) {
        std::ifstream in(QMINST_HOST_RES_FILE, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in && bytes.empty())
            Fail(std::string("cannot read the resource file ") + QMINST_HOST_RES_FILE);
        if (!HostParseResources(bytes, loaded.resources, loaded.dialogs))
            Fail(std::string("cannot parse the resource file ") + QMINST_HOST_RES_FILE);
        done = true;
    }
    return loaded;
}

} // namespace

bool HostParseResources(const std::string &bytes, std::vector<HostResource> &resources,
                        std::vector<HostDialogTemplate> &dialogs) {
    resources.clear();
    dialogs.clear();
    size_t at = 0;
    bool first = true;
    while (at < bytes.size()) {
        Reader r{bytes, at, bytes.size(), false};
        DWORD dataSize = r.Dword();
        DWORD headerSize = r.Dword();
        HostResource res;
        ReadNameOrNumber(r, res.typeId, res.typeName);
        ReadNameOrNumber(r, res.nameId, res.nameText);
        r.Align();
        r.Dword(); // data version
        r.Word();  // memory flags
        res.language = (int)r.Word();
        size_t data = at + headerSize;
        if (r.bad || headerSize < 32 || data + dataSize > bytes.size() || r.at > data)
            return false;
        res.data = bytes.substr(data, dataSize);
        // The leading empty entry marks the file as a 32-bit .res file.
        if (first) {
            if (dataSize != 0 || res.typeId != 0 || res.nameId != 0)
                return false;
            first = false;
        } else {
            resources.push_back(res);
            if (res.typeId == kDialogType && res.typeName.empty() && res.nameText.empty()) {
                HostDialogTemplate dialog;
                dialog.id = res.nameId;
                if (!ParseDialog(bytes, data, data + dataSize, dialog))
                    return false;
                dialogs.push_back(dialog);
            }
        }
        at = (data + dataSize + 3) & ~(size_t)3;
    }
    return !first;
}

const std::vector<HostResource> &HostResources() {
    return Load().resources;
}

const HostDialogTemplate *HostFindDialogTemplate(int id) {
    for (const HostDialogTemplate &dialog : Load().dialogs)
        if (dialog.id == id)
            return &dialog;
    return nullptr;
}
