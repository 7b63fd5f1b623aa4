// The log of /LOG=FILE, and the answers of silent mode (/S) to the message
// boxes, which ShowMessage (wide_text.h) gives in place of showing them.
#ifndef QMINST_INSTALLER_SILENT_H
#define QMINST_INSTALLER_SILENT_H

#include <windows.h>

// The answer of silent mode to a message box of TYPE: the one that keeps
// the installation going where that is safe. IDYES for MB_YESNO (replace
// the older saver; go on with an outdated OPENGL32.DLL), IDNO for
// MB_YESNOCANCEL (a missing OpenGL library: install without opening the
// download page, which wants a user), IDOK for MB_OK and MB_OKCANCEL (the
// confirmation). The one question whose going on is not safe, too little
// disk space, is answered by its check (CheckDiskSpace) and never asked.
int SilentAnswer(UINT type);

// Opens the log that /LOG= names, made anew; without one, or when it cannot
// be made, the run goes on without a log rather than stopping.
void OpenLog();
// One line of the log: the Windows-1252 TEXT in UTF-8, each run of line
// breaks inside it as one blank, cut at the length ShowMessage can show,
// and CR LF. Nothing without a log.
void LogLine(const char *text);
// LogLine of FORMAT with its one %s replaced by ARGUMENT.
void LogStep(const char *format, const char *argument);
// The line of a message box: 'Meldung "CAPTION": TEXT -> ANSWER', the
// answer by its button's German name (Ja, Nein, OK, Abbrechen).
void LogMessage(const char *text, const char *caption, int answer);
// The last line, "Ende: Status N", and the log's close.
void CloseLog(int status);

#endif
