#include "page_controls.h"

#include "control_ids.h"
#include "wizard_host.h"

namespace wizard {

namespace {

constexpr PageSet kDevice = PageBit(PAGE_DEVICE);
constexpr PageSet kPackage = PageBit(PAGE_PACKAGE);
constexpr PageSet kBackup = PageBit(PAGE_BACKUP);
constexpr PageSet kRun = PageBit(PAGE_RUN);

constexpr PageControl kPageControls[] = {
    {IDC_DEVICE_LIST, kDevice, kDevice},
    {IDC_PACKAGE_LIST, kPackage, kPackage},
    // Search finds the package, and the backup file once the backup is ticked.
    {IDC_SEARCH, kPackage | kBackup, kPackage},
    // Shown only when the terminal can send its firmware back, and ticked.
    {IDC_BACKUP_CHECK, kBackup, 0},
    {IDC_BACKUP_LIST, kBackup, 0},
    // The run shows them as the transfer goes on; the page after a run owns
    // nothing, so entering it clears them all.
    {IDC_STATUS, kRun, 0},
    {IDC_PROGRESS, kRun, 0},
    {IDC_DOWNLOAD_TEXT, kRun, 0},
    {IDC_UPLOAD_TEXT, kRun, 0},
    {IDC_SPINNER, kRun, 0},

    {IDC_FINISH, kSharedControl, 0},
    {IDC_CANCEL, kSharedControl, 0},
    {IDC_NEXT, kSharedControl, 0},
    {IDC_BACK, kSharedControl, 0},
    {IDC_HINT, kSharedControl, 0},
    {IDC_HEADING, kSharedControl, 0},
    {IDC_HEADER_BITMAP, kSharedControl, 0},
    {IDC_INFO_FRAME, kSharedControl, 0},
    {IDC_ROW_LABELS, kSharedControl, 0},
    {IDC_ROW_PRODUCT, kSharedControl, 0},
    {IDC_ROW_DEVICE_ID, kSharedControl, 0},
    {IDC_ROW_VERSION_BEFORE, kSharedControl, 0},
    {IDC_ROW_FILE, kSharedControl, 0},
    {IDC_ROW_PACKAGE_VERSION, kSharedControl, 0},
    {IDC_ROW_VERSION_AFTER, kSharedControl, 0},
    {IDC_STEP_COUNTER, kSharedControl, 0},
};

}  // namespace

std::span<const PageControl> PageControls() { return kPageControls; }

std::vector<ControlVisibility> ControlsOnEntering(int page) {
  // Preparing a further entry is the backup choice for it.
  const PageSet entered = PageBit(page == PAGE_NEXT_ENTRY ? PAGE_BACKUP : page);
  std::vector<ControlVisibility> changes;
  for (const PageControl& control : kPageControls) {
    if (control.pages == kSharedControl) continue;
    if ((control.pages & entered) == 0) {
      changes.push_back({control.id, false});
    } else if ((control.shownOnEntry & entered) != 0) {
      changes.push_back({control.id, true});
    }
  }
  return changes;
}

}  // namespace wizard
