// Ids of the string table's texts, English block (wizard/resources/
// strings_en.rc); the German and French texts are at the same id plus the
// language offset (98, 196).
#pragma once

namespace wizard {

// Device list columns.
inline constexpr int IDS_COLUMN_DEVICE = 96;        // "Device"
inline constexpr int IDS_COLUMN_PRODUCT = 97;       // "Product Information"
inline constexpr int IDS_COLUMN_ID_NUMBER = 98;     // "ID Number"

// Hints under the information frame.
inline constexpr int IDS_HINT_FINISH = 99;          // Click "Finish" to close the wizard.
inline constexpr int IDS_HINT_CANCEL = 100;         // Click "Cancel" to close the wizard.
inline constexpr int IDS_HINT_NEXT = 183;           // Click "Next" to continue.
inline constexpr int IDS_HINT_CANCEL_EXIT = 192;    // Click "Cancel" to exit the assistant.

inline constexpr int IDS_ABOUT_MENU_ITEM = 101;     // "Info about Firmware Upgrade Tool..."

// The terminal's status codes 0 to 27 have a text each: status s is
// IDS_STATUS_NONE + s (the DFU 1.1 bStatus values, then the host's and the
// PIN entry's).
inline constexpr int IDS_STATUS_NONE = 102;         // "No error condition is present."
inline constexpr int kLastStatusWithText = 27;      // "Timeout aborted data entry via card terminal!"

// Errors of the check chain and the pages.
inline constexpr int IDS_ERROR_NOT_STATIONARY = 137;      // the terminal must be in stationary mode
inline constexpr int IDS_ERROR_CONNECT = 143;             // can't connect with the selected device
inline constexpr int IDS_ERROR_DESCRIPTOR = 144;          // can't get the required descriptor
inline constexpr int IDS_ERROR_NO_DOWNLOAD = 145;         // device does not support downloading
inline constexpr int IDS_ERROR_NO_UPLOAD = 146;           // device does not support uploading
inline constexpr int IDS_ERROR_DEVICE_REMOVED = 147;      // the selected device was removed
inline constexpr int IDS_ERROR_LOADER_VERSION = 148;      // device loader version does not match
inline constexpr int IDS_ERROR_CRC = 150;                 // download file CRC does not match
inline constexpr int IDS_ERROR_UNKNOWN = 151;             // an unknown error occurs
inline constexpr int IDS_ERROR_HOST = 152;                // a host error occurs
inline constexpr int IDS_ERROR_OUT_OF_MEMORY = 153;       // an out of memory error occurs
inline constexpr int IDS_ERROR_NO_DEVICE = 154;           // no device available
inline constexpr int IDS_ERROR_VENDOR = 155;              // vendor ID does not match
inline constexpr int IDS_ERROR_NO_FIRMWARE_VERSION = 159; // can't get the device's firmware version
inline constexpr int IDS_CHOOSE_DOWNLOAD_FILE = 160;      // "Please choose a download file!"
inline constexpr int IDS_CHOOSE_UPLOAD_FILE = 161;        // "Please choose an upload file!"
inline constexpr int IDS_ERROR_CONFIG_FILE = 188;         // "Please check the PXTUpgrade.ini file!"

// The run's status texts.
inline constexpr int IDS_RUN_INITIALISING = 162;    // wait while initialisation is in progress
inline constexpr int IDS_RUN_UPLOADING = 163;       // wait while upload is in progress
inline constexpr int IDS_RUN_DOWNLOADING = 164;     // wait while download is in progress
inline constexpr int IDS_RUN_INSTALLING = 165;      // wait while installation is in progress
inline constexpr int IDS_RUN_PLEASE_WAIT = 166;     // "Please wait!" after the transfer
inline constexpr int IDS_RUN_SUCCESSFUL = 167;      // "Upgrade successful passed!"
inline constexpr int IDS_RUN_FAILED = 168;          // "Upgrade failed!"
inline constexpr int IDS_RUN_NOT_CONFIRMED = 169;   // passed, but storing the firmware is not confirmed
inline constexpr int IDS_RUN_PART = 187;            // "Part" (of a package of several entries)
inline constexpr int IDS_RUN_PART_DONE = 189;       // "was successful."

// The terminal asks for the administrator PIN.
inline constexpr int IDS_PIN_REQUEST = 184;         // enter the administrator PIN on the terminal
inline constexpr int IDS_PIN_ADJUST_DISPLAY = 185;  // bring the terminal to its standard display first
inline constexpr int IDS_PIN_WRONG = 186;           // "Wrong PIN!"

// Page headings.
inline constexpr int IDS_HEADING_SELECT_DEVICE = 170;    // "Please select a device:"
inline constexpr int IDS_HEADING_CHOOSE_PACKAGE = 171;   // "Please choose a download file:"
inline constexpr int IDS_HEADING_UPGRADE = 172;          // "Device firmware upgrade:"
inline constexpr int IDS_HEADING_BACKUP = 173;           // "Recovery:"
inline constexpr int IDS_HEADING_RUNNING = 174;          // "Device firmware upgrade is running:"

// Control labels.
inline constexpr int IDS_INFO_FRAME = 175;          // "Information's:"
inline constexpr int IDS_BACKUP_QUESTION = 176;     // "Create a backup file for a target rollback?"
inline constexpr int IDS_ROW_LABELS = 177;          // the six row labels of the information frame
inline constexpr int IDS_BUTTON_SEARCH = 178;
inline constexpr int IDS_BUTTON_NEXT = 179;
inline constexpr int IDS_BUTTON_FINISH = 181;
inline constexpr int IDS_BUTTON_CANCEL = 182;

}  // namespace wizard
