// Control ids of dialog template 90 (and the About box, 91): the common
// vocabulary of the wizard's pages.
#pragma once

namespace wizard {

inline constexpr int IDC_FINISH = 1;  // IDOK
inline constexpr int IDC_CANCEL = 2;  // IDCANCEL
inline constexpr int IDC_DOWNLOAD_TEXT = 1000;
inline constexpr int IDC_UPLOAD_TEXT = 1001;
inline constexpr int IDC_HEADING = 1002;
inline constexpr int IDC_DEVICE_LIST = 1003;
inline constexpr int IDC_PACKAGE_LIST = 1004;
inline constexpr int IDC_PROGRESS = 1005;
inline constexpr int IDC_BACK = 1006;
inline constexpr int IDC_SEARCH = 1007;
inline constexpr int IDC_NEXT = 1010;
inline constexpr int IDC_HINT = 1011;
inline constexpr int IDC_BACKUP_CHECK = 1012;
inline constexpr int IDC_BACKUP_LIST = 1013;
inline constexpr int IDC_SPINNER = 1014;
inline constexpr int IDC_STATUS = 1015;
inline constexpr int IDC_ROW_VERSION_BEFORE = 1016;  // row 3
inline constexpr int IDC_ROW_LABELS = 1017;
inline constexpr int IDC_ROW_PACKAGE_VERSION = 1018;  // row 5
inline constexpr int IDC_ROW_VERSION_AFTER = 1019;    // row 6
inline constexpr int IDC_ROW_PRODUCT = 1020;          // row 1
inline constexpr int IDC_ROW_DEVICE_ID = 1021;        // row 2
inline constexpr int IDC_ROW_FILE = 1022;             // row 4
inline constexpr int IDC_INFO_FRAME = 1023;
inline constexpr int IDC_STEP_COUNTER = 1024;
inline constexpr int IDC_HEADER_BITMAP = 1036;
inline constexpr int IDC_ABOUT_BITMAP = 1038;

inline constexpr int IDM_ABOUTBOX = 16;  // system menu command

}  // namespace wizard
