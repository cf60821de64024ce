// The run page's check chain: the terminal's versions read afresh, the
// package's checks in their fixed order, the transfer start, and what the
// wizard shows for each outcome.
#include <cstring>
#include <vector>

#include "builtin_messages.h"
#include "control_ids.h"
#include "run_texts.h"
#include "text_format.h"
#include "upgrade_dialog.h"

namespace wizard {

namespace {

ChainTerminal ChainTerminalOf(const TerminalValues& t) {
  ChainTerminal c;
  c.productText = t.selectedProduct;
  c.dottedTerminal = t.dottedTerminal;
  c.terminalInDfuMode = t.terminalInDfuMode;
  c.partnerBrand = t.partnerBrand;
  c.deviceTypeCode = t.deviceTypeCode;
  c.terminalFirmwareDotted = t.terminalFirmwareDotted;
  c.terminalLoaderDotted = t.terminalLoaderDotted;
  c.terminalFirmwareText = t.terminalFirmwareText;
  c.terminalFirmwareBcd = t.terminalFirmwareBcd;
  c.terminalLoaderBcd = t.terminalLoaderBcd;
  c.manufacturerData.assign(t.manufacturerData.data(), strnlen(t.manufacturerData.data(), 129));
  c.terminalBuildNumber = t.terminalBuildNumber;
  return c;
}

// The values the checks may have changed.
void TakeChainTerminal(const ChainTerminal& c, TerminalValues* t) {
  t->deviceTypeCode = c.deviceTypeCode;
  t->terminalFirmwareText = c.terminalFirmwareText;
  t->terminalFirmwareBcd = c.terminalFirmwareBcd;
  t->terminalLoaderBcd = c.terminalLoaderBcd;
  t->terminalBuildNumber = c.terminalBuildNumber;
}

}  // namespace

void CPXTUpgradeDlg::RunUpgradeChain(PackageEntry* entry) {
  if (entry == nullptr) return;
  package_.currentEntry = entry;
  ChainTerminal chainTerminal;
  EntryNode* node = nullptr;
  std::uint32_t code = ReadTerminalVersions(&chainTerminal);
  if (code == 0) code = RunChecksAndStart(entry, &chainTerminal, &node);
  ReportChainResult(code, node);
}

bool CPXTUpgradeDlg::DeviceIdInList() const {
  std::vector<std::string> ids;
  for (int row = 0; row < window_->RowCount(IDC_DEVICE_LIST); ++row) {
    ids.push_back(window_->CellText(IDC_DEVICE_LIST, row, 2));
  }
  return DeviceIdListed(ids, terminal_.deviceId.data());
}

std::uint32_t CPXTUpgradeDlg::ReadTerminalVersions(ChainTerminal* chainTerminal) {
  run_ = RunValues{};
  run_.expectedFirmwareBcd = package_.values.packageFirmwareBcd;
  run_.expectedLoaderBcd = package_.values.packageLoaderBcd;
  SetBusy(true);
  // A device change clears the selection; the terminal must still be listed.
  if (terminal_.selectedRow == 0 && !DeviceIdInList()) return UPG_E_REMOVED;

  window_->Enable(IDC_NEXT, false);
  window_->Enable(IDC_CANCEL, false);
  window_->Show(IDC_HINT, false);
  window_->Show(IDC_STATUS, true);
  window_->SetText(IDC_STATUS, LoadText(162));

  if (env_.library.getVersions == nullptr) return UPG_E_HOST;
  ReportedVersions reported;
  const std::uint32_t result =
      env_.library.getVersions(terminal_.deviceId.data(), 16, &reported.firmwareVersion, &reported.loaderVersion,
                               &reported.deviceType, &terminal_.terminalNumber, terminal_.manufacturerData.data());
  terminal_.manufacturerData.back() = '\0';
  if (result != 0) return result;

  *chainTerminal = ChainTerminalOf(terminal_);
  std::string versionLine;
  if (ApplyTerminalVersions(reported, chainTerminal, &versionLine) != 0) {
    ErrorBox(159);
    return UPG_E_GENERIC;
  }
  TakeChainTerminal(*chainTerminal, &terminal_);
  window_->SetText(IDC_STATUS, window_->Text(IDC_STATUS) + versionLine);
  return 0;
}

std::uint32_t CPXTUpgradeDlg::RunChecksAndStart(PackageEntry* entry, ChainTerminal* chainTerminal,
                                                EntryNode** node) {
  ChainPackage values;
  values.packageFirmwareVersion = package_.values.packageFirmwareVersion;
  values.packageRunCount = package_.packageRunCount;
  const std::uint32_t code = RunChainChecks(package_.MutableRecord(), entry, chainTerminal, &values, &loader_, node);
  package_.values.packageFirmwareText = values.packageFirmwareText;
  package_.values.packageBuildNumber = values.packageBuildNumber;
  package_.packageRunCount = values.packageRunCount;
  TakeChainTerminal(*chainTerminal, &terminal_);
  if (code == UPG_R_FIRMWARE_NEXT) window_->SetText(IDC_STEP_COUNTER, Printf("1/%d", package_.packageRunCount));
  if (code != 0) return code;

  if (env_.library.startUpgrade == nullptr || wizardEnding_) return UPG_E_HOST;
  return env_.library.startUpgrade(terminal_.deviceId.data(), 16, package_.currentEntry,
                                   backupPath_.empty() ? nullptr : backupPath_.c_str());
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
  runState_ = RUN_STATE_IDLE;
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
  monitor_ = MonitorState{};
  OnTransferStarted();
  window_->StartTimer(POLL_TIMER, POLL_PERIOD_MS);
  SpinnerTick(true);
  window_->StartTimer(SPINNER_TIMER, SPINNER_PERIOD_MS);
}

}  // namespace wizard
