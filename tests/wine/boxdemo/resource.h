// Resource ids of boxdemo.
#pragma once

// The demo dialog and its controls are numbered on from the dialog's own id.
#define IDD_DEMO 100
#define IDC_NAME 101
#define IDC_KIND 102
#define IDC_FIRST 103
#define IDC_SECOND 104
#define IDC_CONFIRM 105
#define IDC_PICK 106

#define IDD_PICK 110
#define IDC_PICKED 111
