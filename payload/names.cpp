#include "names.h"

#include <stdio.h>
#include <string.h>

void UpperCaseAscii(char *text) {
    for (; *text; text++) {
        if (*text >= 'a' && *text <= 'z')
            *text = (char)(*text - 'a' + 'A');
    }
}

const char *FileNamePart(const char *path) {
    const char *slash = strrchr(path, '\\');
    return slash ? slash + 1 : path;
}

void InstallerBaseName(const char *modulePath, char *baseName) {
    strncpy(baseName, FileNamePart(modulePath), MAX_PATH - 1);
    baseName[MAX_PATH - 1] = 0;
    // Cuts at the last dot, where MakeSaverFileName cuts at the first: "setup.v2.exe" gives the
    // base name "setup.v2" but the saver name "SETUP.SCR".
    char *dot = strrchr(baseName, '.');
    if (dot)
        *dot = 0;
}

void MakeSaverFileName(const char *modulePath, char *saverFileName) {
    char name[MAX_PATH];
    strncpy(name, FileNamePart(modulePath), MAX_PATH - 1);
    name[MAX_PATH - 1] = 0;
    char *dot = strchr(name, '.');
    if (dot)
        *dot = 0;
    // At most 255 characters stay, so that ".SCR" and the NUL fill the 260 bytes of MAX_PATH
    // exactly.
    if (strlen(name) > MAX_PATH - 5)
        name[MAX_PATH - 5] = 0;
    strcpy(saverFileName, name);
    strcat(saverFileName, ".SCR");
    UpperCaseAscii(saverFileName);
}

int AppendPath(char *path, const char *piece) {
    size_t have = strlen(path);
    size_t add = strlen(piece);
    // Equality is refused too, because the NUL needs the last byte.
    if (have + add >= MAX_PATH)
        return 0;
    memcpy(path + have, piece, add + 1);
    return 1;
}

int AppendBackslash(char *path) {
    size_t have = strlen(path);
    if (have > 0 && path[have - 1] == '\\')
        return 1;
    return AppendPath(path, "\\");
}

void FormatFileNumber(int index, WORD firstFileNumber, char *text) {
    // Needs an index of 2 or more, which EntryFileName ensures. Index 3 with a first number of 5
    // gives 6, written "0006".
    unsigned long number = (unsigned long)index + firstFileNumber - 2;
    sprintf(text, "%04lu", number);
}

void SafeExtension(const char *extension, char *safe) {
    int n = 0;
    for (int i = 0; i < 4 && extension[i]; i++) {
        // Unsigned, so that bytes from 0x80 up are not negative and taken for control characters.
        // SAFE needs five bytes.
        unsigned char c = (unsigned char)extension[i];
        if (c < 0x20 || c == 0x7F || strchr("\\/:*?\"<>|", c))
            continue;
        safe[n++] = (char)c;
    }
    safe[n] = 0;
}

int EntryFileName(int index, WORD firstFileNumber, const char *extension, const char *baseName,
                  const char *saverFileName, char *name) {
    name[0] = 0;
    if (index == 0)
        return AppendPath(name, saverFileName);
    if (index == 1)
        return AppendPath(name, baseName) && AppendPath(name, ".DAT");
    char number[16];
    char safe[5];
    FormatFileNumber(index, firstFileNumber, number);
    SafeExtension(extension, safe);
    // No dot is added: it has to come from the stored extension, as in ".BMP" for "FILE0006.BMP".
    return AppendPath(name, "FILE") && AppendPath(name, number) && AppendPath(name, safe);
}

int DataDirectoryPath(const char *windowsDirectory, const char *baseName, char *path) {
    path[0] = 0;
    int fits = AppendPath(path, windowsDirectory) && AppendBackslash(path) &&
               AppendPath(path, DATA_DIRECTORY "\\") && AppendPath(path, baseName);
    if (!fits)
        path[0] = 0;
    return fits;
}

// The target of entry INDEX, or with INDATADIRECTORY the path its file name
// would have in the data directory.
static int EntryPathIn(int index, WORD firstFileNumber, const char *extension,
                       const char *windowsDirectory, const char *baseName,
                       const char *saverFileName, int inDataDirectory, char *target) {
    char name[MAX_PATH];
    target[0] = 0;
    int fits = EntryFileName(index, firstFileNumber, extension, baseName, saverFileName, name);
    if (fits && inDataDirectory)
        fits = DataDirectoryPath(windowsDirectory, baseName, target) && AppendPath(target, "\\");
    else if (fits)
        fits = AppendPath(target, windowsDirectory) && AppendBackslash(target);
    if (fits)
        fits = AppendPath(target, name);
    if (!fits)
        target[0] = 0;
    return fits;
}

int EntryTargetPath(int index, WORD firstFileNumber, const char *extension,
                    const char *windowsDirectory, const char *baseName, const char *saverFileName,
                    char *target) {
    return EntryPathIn(index, firstFileNumber, extension, windowsDirectory, baseName, saverFileName,
                       index > 0, target);
}

int EntryCompanionPaths(int index, WORD firstFileNumber, const char *extension,
                        const char *windowsDirectory, const char *baseName,
                        const char *saverFileName, char *staged, char *kept) {
    // The saver's companions stay beside it only when the data directory
    // cannot hold them (an installer name of some 230 characters).
    char beside[MAX_PATH];
    if (!EntryPathIn(index, firstFileNumber, extension, windowsDirectory, baseName, saverFileName,
                     1, beside) &&
        (index > 0 || !EntryPathIn(index, firstFileNumber, extension, windowsDirectory, baseName,
                                   saverFileName, 0, beside)))
        beside[0] = 0;
    if (beside[0] && StagedTargetPath(beside, staged) && KeptTargetPath(beside, kept))
        return 1;
    staged[0] = kept[0] = 0;
    return 0;
}

// TARGET with its file name's first character replaced by MARK, or by
// OTHERMARK when it already is MARK.
static int MarkedPath(const char *target, char mark, char otherMark, char *marked) {
    const char *name = FileNamePart(target);
    size_t length = strlen(target);
    if (*name == 0 || length >= MAX_PATH) {
        marked[0] = 0;
        return 0;
    }
    memcpy(marked, target, length + 1);
    marked[name - target] = *name == mark ? otherMark : mark;
    return 1;
}

int StagedTargetPath(const char *target, char *staged) {
    return MarkedPath(target, '~', '^', staged);
}

int KeptTargetPath(const char *target, char *kept) {
    return MarkedPath(target, '#', '@', kept);
}

void TrimTitle(char *title) {
    size_t length = strlen(title);
    while (length > 0 && title[length - 1] == ' ')
        title[--length] = 0;
}
