// Resource numbers shared by the script and the installer code.
#ifndef QMINST_RESOURCE_H
#define QMINST_RESOURCE_H

#define IDI_INSTALLER 101
#define IDD_PROGRESS 103
#define IDD_INFO 104
#define IDC_SAVER_TITLE 1001
// The payload anchor: resource IDR_LASTRES of type RT_LASTRES, the one named
// type, whose data ends the stub (installer.rc keeps it last).
#define IDR_LASTRES 1000
#define RT_LASTRES "LASTRES"

#endif
