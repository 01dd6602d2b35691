// Resource ids of boxdemo.
#pragma once

#define IDD_DEMO 100
#define IDC_NAME 101
#define IDC_KIND 102
#define IDC_FIRST 103
#define IDC_SECOND 104
#define IDC_CONFIRM 105
