// Ids of the main dialog and its controls (resources and code).
#pragma once

#define IDD_MAIN 1000
#define IDC_BROWSE 1100
#define IDC_HELP_BUTTON 1110
#define IDC_TO_EXE 1200
#define IDC_TO_SCRIPT 1210
#define IDC_FORMAT_GROUP 1250
#define IDC_FORMAT_16 1260
#define IDC_FORMAT_32 1270
#define IDC_FILE_NAME 1300
#define IDC_PASSWORD 1400
