// Test controls of the host stand-in's user interface: scripted answers for
// message boxes and a record of every box shown. (Windows, dialogs, screen
// metrics and cursors are added beside these.)
#ifndef QMINST_HOST_CONTROL_UI_H
#define QMINST_HOST_CONTROL_UI_H

#include <windows.h>

#include <string>
#include <vector>

struct HostMessageBox {
    HWND owner;
    std::string caption; // bytes as passed (Windows-1252)
    std::string text;
    UINT flags;
    int answer; // what MessageBoxA returned
};

// Answers for the next message boxes, first in first out. With none queued a
// box answers IDOK for MB_OK/MB_OKCANCEL and IDYES for MB_YESNO/MB_YESNOCANCEL.
void HostQueueMessageBoxAnswer(int answer);
const std::vector<HostMessageBox> &HostMessageBoxes();

// Forgets answers, records and windows of the user interface.
void HostResetUi();

#endif
