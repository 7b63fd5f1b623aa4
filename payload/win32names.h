// How Windows' Win32 file calls read a name: the file a name stands for, and
// the names that stand for a device instead of a file. Pure text work on
// Windows-1252 names, for the tools and the installer alike.
#ifndef QMINST_PAYLOAD_WIN32NAMES_H
#define QMINST_PAYLOAD_WIN32NAMES_H

#include <windows.h>

// NAME as the last part of a path names it: trailing dots and blanks
// dropped ("dots." and "dots " are the file "dots"). A name that is all dots
// and blanks stays as it is. NAME and OUT may be the same MAX_PATH buffer.
void Win32FinalName(const char *name, char *out);

// Whether NAME, the last part of a path, opens a device rather than a file:
// CON, PRN, AUX, NUL, COM1 to COM9 or LPT1 to LPT9 in any case, alone or
// followed by blanks, by a dot and anything ("con.scr", "NUL .txt"), or by
// trailing dots.
int IsDeviceName(const char *name);

// Windows-1252 NAME upper-cased as Windows compares names: a to z, the
// accented letters of 0xE0 to 0xFE (not 0xF7) and the four of 0x9A to 0xFF
// with a capital in Windows-1252; every other byte stays. NAME and OUT may be
// the same MAX_PATH buffer.
void Win32FoldCase(const char *name, char *out);

#endif
