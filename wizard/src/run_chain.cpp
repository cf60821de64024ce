// The run page's check chain: the terminal's versions read afresh, the
// package's checks in their fixed order, the transfer start, and what the
// wizard shows for each outcome.
#include <vector>

#include "builtin_messages.h"
#include "control_ids.h"
#include "run_texts.h"
#include "text_format.h"
#include "upgrade_dialog.h"

namespace wizard {

void CPXTUpgradeDlg::RunUpgradeChain(PackageEntry* entry) {
  if (entry == nullptr) return;
  package_.currentEntry = entry;
  EntryNode* node = nullptr;
  std::uint32_t code = ReadTerminalVersions();
  if (code == 0) code = RunChecksAndStart(entry, &node);
  ReportChainResult(code, node);
}

bool CPXTUpgradeDlg::DeviceIdInList() const {
  std::vector<std::string> ids;
  for (int row = 0; row < window_->RowCount(IDC_DEVICE_LIST); ++row) {
    ids.push_back(window_->CellText(IDC_DEVICE_LIST, row, 2));
  }
  return DeviceIdListed(ids, terminal_.deviceId.c_str());
}

std::uint32_t CPXTUpgradeDlg::ReadTerminalVersions() {
  runMonitor_.ResetRun();
  SetBusy(true);
  // A device change clears the selection; the terminal must still be listed.
  if (terminal_.selectedRow == 0 && !DeviceIdInList()) return UPG_E_REMOVED;

  window_->Enable(IDC_NEXT, false);
  window_->Enable(IDC_CANCEL, false);
  window_->Show(IDC_HINT, false);
  window_->Show(IDC_STATUS, true);
  window_->SetText(IDC_STATUS, LoadText(162));

  std::string versionLine;
  const std::uint32_t code = session::ReadChainVersions(reader_, &terminal_, &versionLine);
  if (code == UPG_E_GENERIC) ErrorBox(159);  // a BCD firmware version that is not BCD
  if (code != 0) return code;
  window_->SetText(IDC_STATUS, window_->Text(IDC_STATUS) + versionLine);
  return 0;
}

std::uint32_t CPXTUpgradeDlg::RunChecksAndStart(PackageEntry* entry, EntryNode** node) {
  // An ending wizard starts no transfer any more.
  if (wizardEnding_) return UPG_E_HOST;
  const std::uint32_t code =
      session::CheckAndStart(env_.library, &package_, entry, &terminal_, &loader_, backupPath_, node);
  if (code == UPG_R_FIRMWARE_NEXT) window_->SetText(IDC_STEP_COUNTER, Printf("1/%d", package_.packageRunCount));
  return code;
}

void CPXTUpgradeDlg::ResetAfterFailure() {
  loader_.loaderUpdateNeeded = false;
  window_->SetText(IDC_HEADING, LoadText(172));
  window_->SetText(IDC_STATUS, LoadText(168));
  window_->SetText(IDC_HINT, LoadText(100));
  window_->Show(IDC_HINT, true);
  SetBusy(false);
}

void CPXTUpgradeDlg::ReturnToPage(int page) {
  window_->Enable(IDC_NEXT, true);
  runMonitor_.SetRunState(RUN_STATE_IDLE);
  pageIndex_ = page;
  ShowPage(page);
}

void CPXTUpgradeDlg::ReportChainResult(std::uint32_t code, EntryNode* node) {
  const bool failure = code != 0 && code != UPG_R_FIRMWARE_NEXT;
  if (failure) ResetAfterFailure();
  switch (code) {
    case 0: StartMonitor(); break;
    case UPG_E_HOST: ErrorBox(152); break;
    case UPG_E_ARGUMENT: ErrorBox(153); break;
    case UPG_E_NO_DEVICE: ErrorBox(154); break;
    case UPG_E_VENDOR:
      ErrorBox(155);
      ReturnToPage(PAGE_PACKAGE);
      break;
    case UPG_E_PRODUCT: window_->ShowMessageBox(ProductMessageBox(CurrentLanguage())); break;
    case UPG_E_CONNECT:
      ErrorBox(143);
      ReturnToPage(PAGE_DEVICE);
      break;
    case UPG_E_DESCRIPTOR: ErrorBox(144); break;
    case UPG_E_NO_DOWNLOAD: ErrorBox(145); break;
    case UPG_E_NO_UPLOAD:
      ErrorBox(146);
      window_->Show(IDC_STATUS, false);
      ReturnToPage(PAGE_BACKUP);
      break;
    case UPG_E_REMOVED:
      ErrorBox(147);
      ReturnToPage(PAGE_DEVICE);
      break;
    case UPG_E_LOADER_MODE:
      ErrorBox(terminal_.terminalInDfuMode ? 137 : 148);
      window_->SetText(IDC_HINT, LoadText(100));
      window_->Show(IDC_HINT, true);
      break;
    case UPG_E_VERSION: window_->ShowMessageBox(VersionMessageBox(CurrentLanguage(), env_.serviceContact)); break;
    case UPG_E_CRC: ErrorBox(150); break;
    case UPG_R_FIRMWARE_NEXT:
      package_.MutableRecord()->cursor = node;
      pageIndex_ = PAGE_RUN;
      ShowPage(PAGE_RUN);
      break;
    case UPG_E_CATALOG_VERSION:
      window_->ShowMessageBox(CatalogVersionBox(CurrentLanguage(), env_.programName));
      break;
    case UPG_E_FORMAT: window_->ShowMessageBox(FirmwareFormatBox(CurrentLanguage(), env_.programName)); break;
    default: ErrorBox(151); break;
  }
  if (failure) window_->Enable(IDC_CANCEL, true);
}

void CPXTUpgradeDlg::StartMonitor() {
  window_->Show(IDC_STATUS, true);
  if (window_->Text(IDC_STATUS).empty()) window_->SetText(IDC_STATUS, LoadText(162));
  if (!backupPath_.empty()) {
    window_->Show(IDC_UPLOAD_TEXT, true);
    window_->SetText(IDC_UPLOAD_TEXT, UploadText(TextLanguage(), 0));
  } else {
    window_->Show(IDC_DOWNLOAD_TEXT, true);
    window_->SetText(IDC_DOWNLOAD_TEXT, DownloadText(TextLanguage(), 0));
  }
  window_->Show(IDC_SPINNER, true);
  window_->SetText(IDC_SPINNER, "");
  spinner_ = SpinnerState{};
  OnTransferStarted();
  runMonitor_.Start();
  SpinnerTick(true);
  window_->StartTimer(SPINNER_TIMER, SPINNER_PERIOD_MS);
}

}  // namespace wizard
