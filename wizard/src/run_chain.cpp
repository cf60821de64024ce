// The run page's check chain: the terminal's versions read afresh, the
// package's checks in their fixed order, the transfer start, and what the
// wizard shows for each outcome.
#include "run_page.h"

#include "builtin_messages.h"
#include "control_ids.h"
#include "run_texts.h"
#include "text_format.h"
#include "text_ids.h"

namespace wizard {

// A null entry does nothing. Otherwise the entry becomes the package's current entry and the
// terminal is read, and checks and the transfer start run only if that read returned 0. Every
// code, 0 included, then goes to ReportChainResult.
void RunPageController::RunUpgradeChain(PackageEntry* entry) {
  if (entry == nullptr) return;
  session_.package.currentEntry = entry;
  // Only CheckAndStart fills this node; after an earlier failure it stays null, and
  // ReportChainResult uses it only for UPG_R_FIRMWARE_NEXT.
  EntryNode* node = nullptr;
  std::uint32_t code = ReadTerminalVersions();
  if (code == 0) code = RunChecksAndStart(entry, &node);
  ReportChainResult(code, node);
}

std::uint32_t RunPageController::ReadTerminalVersions() {
  // The monitor reset and wait cursor come first; the UPG_E_REMOVED return below leaves the
  // buttons untouched.
  monitor_.ResetRun();
  host_.SetBusy(true);
  // A device change clears the selection; the terminal must still be listed.
  if (session_.terminal.selectedRow == 0 && !host_.SelectedTerminalListed()) return UPG_E_REMOVED;

  // Next and Cancel stay disabled through the read and checks; after a failure ReportChainResult
  // enables Cancel again, and ReturnToPage enables Next.
  window().Enable(IDC_NEXT, false);
  window().Enable(IDC_CANCEL, false);
  window().Show(IDC_HINT, false);
  window().Show(IDC_STATUS, true);
  window().SetText(IDC_STATUS, host_.LoadText(IDS_RUN_INITIALISING));

  std::string versionLine;
  const std::uint32_t code = session::ReadChainVersions(session_.reader, &session_.terminal, &versionLine);
  if (code == UPG_E_GENERIC) host_.ErrorBox(IDS_ERROR_NO_FIRMWARE_VERSION);  // a BCD firmware version that is not BCD
  if (code != 0) return code;
  // The version line is appended to the initialising text, so both stay on the status line.
  window().SetText(IDC_STATUS, window().Text(IDC_STATUS) + versionLine);
  return 0;
}

std::uint32_t RunPageController::RunChecksAndStart(PackageEntry* entry, EntryNode** node) {
  // An ending wizard starts no transfer any more.
  if (host_.WizardEnding()) return UPG_E_HOST;
  const std::uint32_t code = session::CheckAndStart(host_.environment().library, &session_.package, entry,
                                                    &session_.terminal, &session_.loader, host_.BackupPath(), node);
  // UPG_R_FIRMWARE_NEXT is not a failure; the counter then shows the first of the package's runs,
  // for example "1/3".
  if (code == UPG_R_FIRMWARE_NEXT) {
    window().SetText(IDC_STEP_COUNTER, Printf("1/%d", session_.package.packageRunCount));
  }
  return code;
}

void RunPageController::ResetAfterFailure() {
  session_.loader.loaderUpdateNeeded = false;
  window().SetText(IDC_HEADING, host_.LoadText(IDS_HEADING_UPGRADE));
  window().SetText(IDC_STATUS, host_.LoadText(IDS_RUN_FAILED));
  window().SetText(IDC_HINT, host_.LoadText(IDS_HINT_CANCEL));
  window().Show(IDC_HINT, true);
  host_.SetBusy(false);
}

void RunPageController::ReturnToPage(int page) {
  // Next is enabled and the monitor set idle before the page changes, so the earlier page opens
  // with a usable Next button.
  window().Enable(IDC_NEXT, true);
  monitor_.SetRunState(RUN_STATE_IDLE);
  host_.SetPageIndex(page);
  host_.ShowPage(page);
}

void RunPageController::ReportChainResult(std::uint32_t code, EntryNode* node) {
  const bool failure = code != 0 && code != UPG_R_FIRMWARE_NEXT;
  // The failed layout is applied before any message box, so the dialog already shows the failure
  // behind the box.
  if (failure) ResetAfterFailure();
  switch (code) {
    case 0: StartMonitor(); break;
    case UPG_E_HOST: host_.ErrorBox(IDS_ERROR_HOST); break;
    case UPG_E_ARGUMENT: host_.ErrorBox(IDS_ERROR_OUT_OF_MEMORY); break;
    case UPG_E_NO_DEVICE: host_.ErrorBox(IDS_ERROR_NO_DEVICE); break;
    case UPG_E_VENDOR:
      host_.ErrorBox(IDS_ERROR_VENDOR);
      ReturnToPage(PAGE_PACKAGE);
      break;
    case UPG_E_PRODUCT: window().ShowMessageBox(ProductMessageBox(host_.CurrentLanguage())); break;
    case UPG_E_CONNECT:
      host_.ErrorBox(IDS_ERROR_CONNECT);
      ReturnToPage(PAGE_DEVICE);
      break;
    case UPG_E_DESCRIPTOR: host_.ErrorBox(IDS_ERROR_DESCRIPTOR); break;
    case UPG_E_NO_DOWNLOAD: host_.ErrorBox(IDS_ERROR_NO_DOWNLOAD); break;
    case UPG_E_NO_UPLOAD:
      host_.ErrorBox(IDS_ERROR_NO_UPLOAD);
      ReturnToPage(PAGE_BACKUP);
      break;
    case UPG_E_REMOVED:
      host_.ErrorBox(IDS_ERROR_DEVICE_REMOVED);
      ReturnToPage(PAGE_DEVICE);
      break;
    case UPG_E_LOADER_MODE:
      host_.ErrorBox(session_.terminal.terminalInDfuMode ? IDS_ERROR_NOT_STATIONARY : IDS_ERROR_LOADER_VERSION);
      window().SetText(IDC_HINT, host_.LoadText(IDS_HINT_CANCEL));
      window().Show(IDC_HINT, true);
      break;
    case UPG_E_VERSION:
      window().ShowMessageBox(VersionMessageBox(host_.CurrentLanguage(), host_.environment().serviceContact));
      break;
    case UPG_E_CRC: host_.ErrorBox(IDS_ERROR_CRC); break;
    case UPG_R_FIRMWARE_NEXT:
      // The run page is shown again with the cursor on the node the check returned; Show reads
      // CursorEntry, so the next chain runs for that node's entry.
      session_.package.MutableRecord()->cursor = node;
      host_.SetPageIndex(PAGE_RUN);
      host_.ShowPage(PAGE_RUN);
      break;
    case UPG_E_CATALOG_VERSION:
      window().ShowMessageBox(CatalogVersionBox(host_.CurrentLanguage(), host_.environment().programName));
      break;
    case UPG_E_FORMAT:
      window().ShowMessageBox(FirmwareFormatBox(host_.CurrentLanguage(), host_.environment().programName));
      break;
    default: host_.ErrorBox(IDS_ERROR_UNKNOWN); break;
  }
  // Cancel is enabled only after the box and any page change, for every failure code.
  if (failure) window().Enable(IDC_CANCEL, true);
}

void RunPageController::StartMonitor() {
  window().Show(IDC_STATUS, true);
  if (window().Text(IDC_STATUS).empty()) window().SetText(IDC_STATUS, host_.LoadText(IDS_RUN_INITIALISING));
  // With a backup path the upload counter shows first; shownUploadBytes_ is cleared so
  // ShowUploadText(0) is not skipped as unchanged.
  if (!host_.BackupPath().empty()) {
    window().Show(IDC_UPLOAD_TEXT, true);
    shownUploadBytes_.reset();
    ShowUploadText(0);
  } else {
    window().Show(IDC_DOWNLOAD_TEXT, true);
    window().SetText(IDC_DOWNLOAD_TEXT, DownloadText(host_.TextLanguage(), 0));
  }
  window().Show(IDC_SPINNER, true);
  window().SetText(IDC_SPINNER, "");
  spinner_ = SpinnerState{};
  host_.TransferStarted();
  monitor_.Start();
  // The first tick runs at once, so the spinner shows before the first timer period ends.
  SpinnerTick(true);
  window().StartTimer(SPINNER_TIMER, SPINNER_PERIOD_MS);
}

}  // namespace wizard
