// Resource identifiers of the Windows updater, shared by updater.rc and
// main_win32.cc.
#pragma once

#define IDD_UPDATER_PROGRESS 100
#define IDC_UPDATER_STATUS 101
#define IDC_UPDATER_FILE 102
#define IDC_UPDATER_BAR 103

#define IDD_UPDATER_IN_USE 110
#define IDC_UPDATER_IN_USE_TEXT 111
#define IDC_UPDATER_CLOSE_APPS 112
