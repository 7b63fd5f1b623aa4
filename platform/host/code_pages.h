// Code pages of the host stand-in: 1252, in which the installer writes its
// texts, and the ANSI code page in which the A calls of the user interface
// read theirs. The user interface keeps every text as Windows-1252 bytes, the
// form the tests compare.
#ifndef QMINST_HOST_CODE_PAGES_H
#define QMINST_HOST_CODE_PAGES_H

#include <windows.h>

#include <string>

// The UTF-16 unit of BYTE in CODE_PAGE (1252 or 1251); false for another code page.
bool HostDecodeByte(UINT codePage, unsigned char byte, WCHAR &unit);

// The ANSI code page the stand-in models (HostSetAnsiCodePage).
UINT HostAnsiCodePage();

// A UTF-16 text as Windows-1252 bytes; a unit that code page 1252 lacks
// becomes '?', as a text the user sees in other letters cannot match.
std::string HostCp1252FromWide(const WCHAR *text);

// What an A call shows of TEXT: its bytes read in the ANSI code page, as
// Windows-1252 bytes. A null TEXT is the empty text.
std::string HostShownFromAnsi(const char *text);

// A Windows-1252 text after a trip through the ANSI code page and back: a
// letter that the ANSI code page lacks becomes '?'.
std::string HostThroughAnsi(const std::string &text);

#endif
