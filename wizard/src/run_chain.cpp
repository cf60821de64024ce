// The run page's check chain: the terminal's versions read afresh, the
// package's checks in their fixed order, the transfer start, and what the
// wizard shows for each outcome.
#include "run_page.h"

#include "builtin_messages.h"
#include "control_ids.h"
#include "run_texts.h"
#include "text_format.h"

namespace wizard {

void RunPageController::RunUpgradeChain(PackageEntry* entry) {
  if (entry == nullptr) return;
  session_.package.currentEntry = entry;
  EntryNode* node = nullptr;
  std::uint32_t code = ReadTerminalVersions();
  if (code == 0) code = RunChecksAndStart(entry, &node);
  ReportChainResult(code, node);
}

std::uint32_t RunPageController::ReadTerminalVersions() {
  monitor_.ResetRun();
  host_.SetBusy(true);
  // A device change clears the selection; the terminal must still be listed.
  if (session_.terminal.selectedRow == 0 && !host_.SelectedTerminalListed()) return UPG_E_REMOVED;

  host_.window().Enable(IDC_NEXT, false);
  host_.window().Enable(IDC_CANCEL, false);
  host_.window().Show(IDC_HINT, false);
  host_.window().Show(IDC_STATUS, true);
  host_.window().SetText(IDC_STATUS, host_.LoadText(162));

  std::string versionLine;
  const std::uint32_t code = session::ReadChainVersions(session_.reader, &session_.terminal, &versionLine);
  if (code == UPG_E_GENERIC) host_.ErrorBox(159);  // a BCD firmware version that is not BCD
  if (code != 0) return code;
  host_.window().SetText(IDC_STATUS, host_.window().Text(IDC_STATUS) + versionLine);
  return 0;
}

std::uint32_t RunPageController::RunChecksAndStart(PackageEntry* entry, EntryNode** node) {
  // An ending wizard starts no transfer any more.
  if (host_.WizardEnding()) return UPG_E_HOST;
  const std::uint32_t code =
      session::CheckAndStart(host_.environment().library, &session_.package, entry, &session_.terminal, &session_.loader, host_.BackupPath(), node);
  if (code == UPG_R_FIRMWARE_NEXT) host_.window().SetText(IDC_STEP_COUNTER, Printf("1/%d", session_.package.packageRunCount));
  return code;
}

void RunPageController::ResetAfterFailure() {
  session_.loader.loaderUpdateNeeded = false;
  host_.window().SetText(IDC_HEADING, host_.LoadText(172));
  host_.window().SetText(IDC_STATUS, host_.LoadText(168));
  host_.window().SetText(IDC_HINT, host_.LoadText(100));
  host_.window().Show(IDC_HINT, true);
  host_.SetBusy(false);
}

void RunPageController::ReturnToPage(int page) {
  host_.window().Enable(IDC_NEXT, true);
  monitor_.SetRunState(RUN_STATE_IDLE);
  host_.SetPageIndex(page);
  host_.ShowPage(page);
}

void RunPageController::ReportChainResult(std::uint32_t code, EntryNode* node) {
  const bool failure = code != 0 && code != UPG_R_FIRMWARE_NEXT;
  if (failure) ResetAfterFailure();
  switch (code) {
    case 0: StartMonitor(); break;
    case UPG_E_HOST: host_.ErrorBox(152); break;
    case UPG_E_ARGUMENT: host_.ErrorBox(153); break;
    case UPG_E_NO_DEVICE: host_.ErrorBox(154); break;
    case UPG_E_VENDOR:
      host_.ErrorBox(155);
      ReturnToPage(PAGE_PACKAGE);
      break;
    case UPG_E_PRODUCT: host_.window().ShowMessageBox(ProductMessageBox(host_.CurrentLanguage())); break;
    case UPG_E_CONNECT:
      host_.ErrorBox(143);
      ReturnToPage(PAGE_DEVICE);
      break;
    case UPG_E_DESCRIPTOR: host_.ErrorBox(144); break;
    case UPG_E_NO_DOWNLOAD: host_.ErrorBox(145); break;
    case UPG_E_NO_UPLOAD:
      host_.ErrorBox(146);
      host_.window().Show(IDC_STATUS, false);
      ReturnToPage(PAGE_BACKUP);
      break;
    case UPG_E_REMOVED:
      host_.ErrorBox(147);
      ReturnToPage(PAGE_DEVICE);
      break;
    case UPG_E_LOADER_MODE:
      host_.ErrorBox(session_.terminal.terminalInDfuMode ? 137 : 148);
      host_.window().SetText(IDC_HINT, host_.LoadText(100));
      host_.window().Show(IDC_HINT, true);
      break;
    case UPG_E_VERSION: host_.window().ShowMessageBox(VersionMessageBox(host_.CurrentLanguage(), host_.environment().serviceContact)); break;
    case UPG_E_CRC: host_.ErrorBox(150); break;
    case UPG_R_FIRMWARE_NEXT:
      session_.package.MutableRecord()->cursor = node;
      host_.SetPageIndex(PAGE_RUN);
      host_.ShowPage(PAGE_RUN);
      break;
    case UPG_E_CATALOG_VERSION:
      host_.window().ShowMessageBox(CatalogVersionBox(host_.CurrentLanguage(), host_.environment().programName));
      break;
    case UPG_E_FORMAT: host_.window().ShowMessageBox(FirmwareFormatBox(host_.CurrentLanguage(), host_.environment().programName)); break;
    default: host_.ErrorBox(151); break;
  }
  if (failure) host_.window().Enable(IDC_CANCEL, true);
}

void RunPageController::StartMonitor() {
  host_.window().Show(IDC_STATUS, true);
  if (host_.window().Text(IDC_STATUS).empty()) host_.window().SetText(IDC_STATUS, host_.LoadText(162));
  if (!host_.BackupPath().empty()) {
    host_.window().Show(IDC_UPLOAD_TEXT, true);
    host_.window().SetText(IDC_UPLOAD_TEXT, UploadText(host_.TextLanguage(), 0));
  } else {
    host_.window().Show(IDC_DOWNLOAD_TEXT, true);
    host_.window().SetText(IDC_DOWNLOAD_TEXT, DownloadText(host_.TextLanguage(), 0));
  }
  host_.window().Show(IDC_SPINNER, true);
  host_.window().SetText(IDC_SPINNER, "");
  spinner_ = SpinnerState{};
  host_.TransferStarted();
  monitor_.Start();
  SpinnerTick(true);
  host_.window().StartTimer(SPINNER_TIMER, SPINNER_PERIOD_MS);
}

}  // namespace wizard
