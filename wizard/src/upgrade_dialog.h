// CPXTUpgradeDlg: the wizard's one modal dialog (template 90). Each page is the
// same set of controls shown, hidden, enabled or relabelled; every wizard-wide
// value is a member here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "close_decision.h"
#include "config_file.h"
#include "device_library.h"
#include "language.h"
#include "package/chain_checks.h"
#include "package_session.h"
#include "platform/ui/window.h"
#include "run_state.h"

namespace wizard {

enum Page : int {
  PAGE_DEVICE = 0,
  PAGE_PACKAGE = 1,
  PAGE_BACKUP = 2,
  PAGE_RUN = 3,
  PAGE_NEXT_ENTRY = 4,
  PAGE_AFTER_RUN = 5,
};

inline constexpr std::uint32_t RUN_STATE_IDLE = 0xFF;
inline constexpr std::uint32_t RUN_STATE_RUNNING = 0;
inline constexpr std::uint32_t RUN_STATE_FINISHED = 3;

// What the dialog needs from outside: the device library, device-change
// notifications, the system language and the settings.
struct WizardEnvironment {
  DeviceLibrary library;
  DeviceNotifications* notifications = nullptr;  // not owned; null: none
  std::function<std::uint16_t()> systemLanguage;  // empty: the system's setting
  std::string programName = "VOXA_Firmware_Upgrade";
  std::string serviceContact;  // empty: a neutral pointer to the supplier
  std::string configFileName = kConfigFileName;
};

// The selected terminal, as the device page learns it.
struct TerminalValues {
  int selectedRow = 0;  // row index + 1; 0 when none
  std::array<char, 17> deviceId{};
  std::string selectedProduct;
  bool dottedTerminal = false;
  bool terminalInDfuMode = false;
  std::uint32_t terminalFirmwareDotted = 0;
  std::uint32_t terminalLoaderDotted = 0;
  std::string terminalFirmwareText;
  std::string terminalLoaderText;
  std::uint16_t terminalFirmwareBcd = 0;
  std::uint16_t terminalLoaderBcd = 0;
  std::int32_t deviceTypeCode = 0;
  bool partnerBrand = false;
  std::array<char, 130> manufacturerData{};
  std::uint16_t terminalNumber = 0xFFFF;
  std::uint32_t uploadCapability = 0;  // DFU attributes & 2
  std::uint32_t terminalBuildNumber = 0;  // from the manufacturer data; 0 when unknown

  std::string DeviceIdText() const { return std::string(deviceId.data()); }
};

class CPXTUpgradeDlg : public platform::ui::DialogHandler {
 public:
  explicit CPXTUpgradeDlg(WizardEnvironment environment);
  ~CPXTUpgradeDlg() override;
  CPXTUpgradeDlg(const CPXTUpgradeDlg&) = delete;
  CPXTUpgradeDlg& operator=(const CPXTUpgradeDlg&) = delete;

  // platform::ui::DialogHandler
  void OnInitDialog(platform::ui::Window& window) override;
  void OnCommand(int controlId, platform::ui::Notify notify) override;
  void OnListItemChanged(int controlId, int row, bool selectedNow) override;
  void OnTimer(int timerId) override;
  void OnSystemCommand(int commandId) override;
  void OnCloseRequest(platform::ui::CloseRequest why) override;
  std::vector<int> ReturnKeyButtons() const override;

  void ShowPage(int page);
  virtual void AbortWizard();
  void FillDeviceList();
  // WM_DEVICECHANGE: header is the device-interface record the system sent.
  void HandleDeviceChange(std::uint32_t event, const PxtDeviceInterfaceNotification* header);

  // State read by tests and by the pages.
  int pageIndex() const { return pageIndex_; }
  int languageOffset() const { return languageOffset_; }
  const TerminalValues& terminal() const { return terminal_; }
  const PackageSession& package() const { return package_; }
  const std::string& packagePath() const { return packagePath_; }
  const std::string& backupPath() const { return backupPath_; }
  const ConfiguredNames& configuredNames() const { return configuredNames_; }
  std::uint32_t runState() const { return runState_; }
  bool busy() const { return busy_; }
  const RunValues& run() const { return run_; }
  const LoaderState& loader() const { return loader_; }
  int remainingEntries() const { return remainingEntries_; }
  // A transfer was started and its run has not ended: its worker may still
  // be at work when the dialog ends (the wizard was stopped during the PIN
  // dialogue), so the process must not tear down what the worker uses.
  bool TransferWorkerMayRun() const { return transferRunning_; }

 protected:
  // Text with English id plus the language offset.
  std::string LoadText(int englishId) const;
  void ErrorBox(int englishId, platform::ui::MessageButtons buttons = platform::ui::MessageButtons::Ok);
  Language CurrentLanguage() const;
  // The language of the string table's texts now shown.
  Language TextLanguage() const;

 private:
  // Initialisation steps.
  void ResetTerminalAndPackageValues();
  void SetControlTexts();
  void ResetRunValues();
  void CreateDeviceListColumns();
  void RegisterDeviceNotifications();
  void UnregisterDeviceNotifications();
  void ReadConfiguration();
  bool ShowStartMessages();

  // Device page.
  struct ListedTerminal {
    std::string product;
    std::string id;
  };
  // The library's list: every terminal's product name and device id.
  std::vector<ListedTerminal> ListTerminals() const;
  // A dotted-version terminal under the vendor driver reports BCD values read
  // from its product text; its versions are those in its listed name, read as
  // the device page reads them (the values get the dotted-version flag).
  void TakeDottedVersionsFromName(std::uint32_t* firmware, std::uint32_t* loader, std::int32_t* deviceType) const;
  void SelectTerminal(int row, bool selectedNow);
  bool ReadDottedTerminal(const std::string& upperName);
  bool ReadBcdTerminal();
  void ClearSelection();

  // Package and backup pages.
  void OnSearch();
  void OnPackageListChanged();
  void OnBackupListChanged();
  void OnBackupCheck();
  void NextOnPackagePage();
  void NextOnBackupPage();
  void NextAfterRun();
  void ReadFirstEntryVersions();

  void ShowRunPage();
  void ApplyModelRule();
  void OnNext();
  void EndWizard(int result);
  void CancelWizard();

  // Closing while a transfer runs.
  CloseSituation CurrentCloseSituation() const;
  bool ConfirmStop();
  void ShowTransferMustFinish();
  void OnTransferStarted();
  void OnTransferEnded();
  void SetBusy(bool on);
  void SetStepCounter(int done, int total);
  void OnDeviceChange(std::uint32_t event, const std::string& classGuid, const std::string& path);

  // Pre-upgrade check chain and its outcome.
  void RunUpgradeChain(PackageEntry* entry);
  std::uint32_t ReadTerminalVersions(ChainTerminal* chainTerminal);
  std::uint32_t RunChecksAndStart(PackageEntry* entry, ChainTerminal* chainTerminal, EntryNode** node);
  void StartMonitor();
  void ReportChainResult(std::uint32_t code, EntryNode* node);
  void ResetAfterFailure();
  void ReturnToPage(int page);
  bool DeviceIdInList() const;

  // Run monitor.
  void PollTick();
  void FinishRun(std::uint32_t statusCode);
  void ShowRunFailure(std::uint32_t statusCode);
  std::string RunSuccessMessage();
  void CheckVersionsAfterRun(bool onRetryTimer);
  void OnVersionRetryTimer();
  bool ReadVersionsAfterRun();
  bool VersionsMismatch() const;
  std::string VersionLineAfterRun() const;
  std::string VersionRowAfterRun() const;
  void GiveUpVersionRead();
  void SpinnerTick(bool reset);
  void ApplyClosingLayout(bool failure);
  void ShowSuccessBox();
  void StopMonitorTimer(int timerId);

  // Returning terminal.
  bool PassesToLibrary(const std::string& path) const;
  void ConcludeReturnedTerminal(bool comparing);

  WizardEnvironment env_;
  platform::ui::Window* window_ = nullptr;
  int pageIndex_ = PAGE_DEVICE;
  int languageOffset_ = 0;
  std::string packagePath_;
  std::string backupPath_;
  PackageSession package_;
  TerminalValues terminal_;
  ConfiguredNames configuredNames_{};
  std::uint32_t runState_ = RUN_STATE_IDLE;
  int remainingEntries_ = 0;  // entries left after the current run (run monitor)
  RunValues run_;
  MonitorState monitor_;
  LoaderState loader_;
  bool busy_ = false;
  bool transferRunning_ = false;   // from the transfer's start to the end of its run
  bool endAfterTransfer_ = false;  // a termination signal waits for that end
  bool wizardEnding_ = false;      // no transfer starts any more
  bool askingToStop_ = false;
  std::uint64_t readerNotification_ = 0;
  std::uint64_t usbNotification_ = 0;
  // Lives as long as the dialog; device changes posted after it ends are dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// 1 when "zorvel" (any letter case) starts at an offset from 17 to 128 of the
// manufacturer data (at most 129 characters), else 0.
int FindPartnerBrand(const char* manufacturerData);

// The sign of b - a for two BCD versions: high bytes first, then low bytes,
// each as an unsigned number. -1, 0 or 1.
int CompareBcdVersions(std::uint16_t a, std::uint16_t b);

}  // namespace wizard
