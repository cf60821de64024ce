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
#include "session/run_monitor.h"
#include "session/terminal_reader.h"
#include "session/version_format.h"

namespace wizard {

enum Page : int {
  PAGE_DEVICE = 0,
  PAGE_PACKAGE = 1,
  PAGE_BACKUP = 2,
  PAGE_RUN = 3,
  PAGE_NEXT_ENTRY = 4,
  PAGE_AFTER_RUN = 5,
};

using session::RUN_STATE_FINISHED;
using session::RUN_STATE_IDLE;
using session::RUN_STATE_RUNNING;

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

// The selected terminal, as the device page learns it: the session core's
// reading and the page's own selection.
struct TerminalValues : session::TerminalReading {
  int selectedRow = 0;  // row index + 1; 0 when none
  std::uint32_t uploadCapability = 0;  // DFU attributes & 2

  std::string DeviceIdText() const { return deviceId; }
};

class CPXTUpgradeDlg : public platform::ui::DialogHandler, private session::MonitorView {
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
  std::uint32_t runState() const { return runMonitor_.runState(); }
  bool busy() const { return busy_; }
  const RunValues& run() const { return runMonitor_.run(); }
  const LoaderState& loader() const { return loader_; }
  int remainingEntries() const { return runMonitor_.remainingEntries(); }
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
  void SelectTerminal(int row, bool selectedNow);
  void ClearSelection();
  void ClearSelectionOfGoneTerminal();
  // The listed terminal behind a row of the device list.
  session::ListedTerminal ListedTerminalOfRow(int row) const;
  // The selected terminal's product information after a run, as it is listed now.
  void RefreshProductRow();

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
  std::uint32_t ReadTerminalVersions();
  std::uint32_t RunChecksAndStart(PackageEntry* entry, EntryNode** node);
  void StartMonitor();
  void ReportChainResult(std::uint32_t code, EntryNode* node);
  void ResetAfterFailure();
  void ReturnToPage(int page);
  bool DeviceIdInList() const;

  // The run monitor's view (its decisions are the session core's).
  void ShowPrepare() override;
  void ShowPinRequest(std::uint32_t hint) override;
  void ShowUploadStarted() override;
  void ShowUploadedBytes(std::uint32_t bytes) override;
  void ShowDownloadStarted(std::uint32_t uploadedBytes) override;
  void ShowDownloadPercent(int percent) override;
  void ShowInstallationStarted() override;
  void ShowManifestationPercent(int percent) override;
  void ShowTransferDone() override;
  void ShowRunEnded(const session::RunEnd& end) override;
  void AfterRunEnded(const session::RunEnd& end) override;
  void ShowVersionRetry(int readsSoFar) override;
  void ShowConclusion(const session::RunConclusion& conclusion) override;
  std::string VersionLinePrefix(bool loader, bool dotted) const override;
  void ShowRunFailure(std::uint32_t statusCode);
  std::string RunSuccessMessage(const session::RunEnd& end);
  void SpinnerTick(bool reset);
  void ApplyClosingLayout(bool failure);
  void ShowSuccessBox();

  // The monitor's timers are the window's.
  class WindowTimers : public session::RunTimers {
   public:
    explicit WindowTimers(platform::ui::Window** window) : window_(window) {}
    void StartTimer(int timerId, int periodMs) override { (*window_)->StartTimer(timerId, periodMs); }
    void StopTimer(int timerId) override { (*window_)->StopTimer(timerId); }

   private:
    platform::ui::Window** window_;
  };

  WizardEnvironment env_;
  platform::ui::Window* window_ = nullptr;
  int pageIndex_ = PAGE_DEVICE;
  int languageOffset_ = 0;
  std::string packagePath_;
  std::string backupPath_;
  PackageSession package_;
  TerminalValues terminal_;
  ConfiguredNames configuredNames_{};
  SpinnerState spinner_;
  LoaderState loader_;
  session::TerminalReader reader_;
  std::vector<session::ListedTerminal> listedTerminals_;  // the rows of the device list
  WindowTimers timers_{&window_};
  session::RunMonitor runMonitor_;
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

// The session core's readers of manufacturer data and BCD versions.
using session::CompareBcdVersions;
using session::FindPartnerBrand;

}  // namespace wizard
