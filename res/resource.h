// Resource numbers shared by the script and the installer code.
#ifndef QMINST_RESOURCE_H
#define QMINST_RESOURCE_H

#define IDI_INSTALLER 101
#define IDD_PROGRESS 103
#define IDD_INFO 104
#define IDC_SAVER_TITLE 1001
#define IDR_LASTRES 1000

#endif
