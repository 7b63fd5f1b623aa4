// Texts on the screen. The installer's texts are Windows-1252 bytes, but an
// A call reads its text in the system's ANSI code page, which is 1252 only on
// Western systems: under code page 1251 every umlaut would show as a Cyrillic
// letter. So every text reaches the screen through a W call, converted from
// code page 1252 itself, which every Windows has whatever its ANSI code page.
// The dialogs are run by DialogBoxParamW for the same reason: their templates
// are Unicode, and Wine gives a dialog run by the A call the template's texts
// through the ANSI code page ("fur" for "f\xFCr" under code page 1251).
#ifndef QMINST_WIDE_TEXT_H
#define QMINST_WIDE_TEXT_H

#include <windows.h>

// Room for the longest text the installer forms (TEXT_SIZE bytes in
// sequence.cpp, with its terminator) in UTF-16 units: code page 1252 gives
// one unit for each byte.
#define WIDE_TEXT_SIZE 1024

// Converts the zero-terminated Windows-1252 TEXT into WIDE, which holds
// WIDE_TEXT_SIZE units. A longer text is cut; WIDE is always terminated, and
// a null TEXT or a failed conversion gives the empty text. Returns WIDE.
WCHAR *WideFromCp1252(const char *text, WCHAR *wide);

// MessageBoxA for Windows-1252 texts, by MessageBoxW: the same answer. A null
// CAPTION stays null (the system's "Error"). In silent mode nothing is shown
// and the answer is SilentAnswer's (silent.h). Either way the text, caption
// and answer go to the log (LogMessage).
int ShowMessage(HWND owner, const char *text, const char *caption, UINT type);

// SetWindowTextA and SetDlgItemTextA for Windows-1252 texts, by the W calls.
BOOL SetTextCp1252(HWND window, const char *text);
BOOL SetDlgItemTextCp1252(HWND dialog, int id, const char *text);

#endif
