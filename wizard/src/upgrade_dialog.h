// CPXTUpgradeDlg: the wizard's one modal dialog (template 90). Each page is the
// same set of controls shown, hidden, enabled or relabelled, driven by its own
// controller; the dialog routes the window's events (buttons, list changes,
// timers, device changes, closing) to them and offers them its services.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backup_page.h"
#include "builtin_messages.h"
#include "close_decision.h"
#include "device_page.h"
#include "package_page.h"
#include "platform/ui/window.h"
#include "run_page.h"
#include "session/version_format.h"
#include "wizard_host.h"

namespace wizard {

class CPXTUpgradeDlg : public platform::ui::DialogHandler, private WizardHost {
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

  void ShowPage(int page) override;
  virtual void AbortWizard();
  // WM_DEVICECHANGE: header is the device-interface record the system sent.
  void HandleDeviceChange(std::uint32_t event, const PxtDeviceInterfaceNotification* header);

  // State read by tests.
  int pageIndex() const { return pageIndex_; }
  int languageOffset() const { return languageOffset_; }
  const TerminalValues& terminal() const { return session_.terminal; }
  const PackageSession& package() const { return session_.package; }
  const std::string& packagePath() const { return packagePage_.path(); }
  const std::string& backupPath() const { return backupPage_.path(); }
  const ConfiguredNames& configuredNames() const { return packagePage_.configuredNames(); }
  std::uint32_t runState() const { return runPage_.runState(); }
  bool busy() const { return busy_; }
  const RunValues& run() const { return runPage_.run(); }
  const LoaderState& loader() const { return session_.loader; }
  int remainingEntries() const { return runPage_.remainingEntries(); }
  bool terminalAway() const { return runPage_.TerminalAway(); }
  // A transfer was started and its run has not ended: its worker may still
  // be at work when the dialog ends (the wizard was stopped during the PIN
  // dialogue); the device library waits for it when it is unloaded.
  bool TransferWorkerMayRun() const { return transferRunning_; }

 protected:
  std::string LoadText(int englishId) const override;
  void ErrorBox(int englishId, platform::ui::MessageButtons buttons = platform::ui::MessageButtons::Ok) override;
  Language CurrentLanguage() const override;
  Language TextLanguage() const override;

 private:
  // WizardHost
  platform::ui::Window& window() override { return *window_; }
  const WizardEnvironment& environment() const override { return env_; }
  void SetBusy(bool on) override;
  void SetStepCounter(int done, int total) override;
  int PageIndex() const override { return pageIndex_; }
  void SetPageIndex(int page) override { pageIndex_ = page; }
  void Next() override;
  bool SelectedTerminalListed() const override { return devicePage_.SelectedTerminalListed(); }
  void RefreshProductRow() override { devicePage_.RefreshProductRow(); }
  const std::string& BackupPath() const override { return backupPage_.path(); }
  void PackageOpened() override { runPage_.ForgetEntries(); }
  bool WizardEnding() const override { return wizardEnding_; }
  void TransferStarted() override;
  void TransferEnded() override;

  // Initialisation steps.
  void SetControlTexts();
  void RegisterDeviceNotifications();
  void UnregisterDeviceNotifications();
  bool ShowStartMessages();

  void OnSearch();
  void EndWizard(int result);
  void CancelWizard();

  // Closing while a transfer runs.
  CloseSituation CurrentCloseSituation() const;
  bool ConfirmStop(const LocalizedText& question);
  // Asks the library to stop the transfer; false when it refused.
  bool StopTransfer();
  void ShowTransferMustFinish();
  void OnDeviceChange(std::uint32_t event, const std::string& classGuid, const std::string& path);

  WizardEnvironment env_;
  platform::ui::Window* window_ = nullptr;
  int pageIndex_ = PAGE_DEVICE;
  int languageOffset_ = 0;
  WizardSession session_;
  DevicePageController devicePage_{*this, session_};
  PackagePageController packagePage_{*this, session_};
  BackupPageController backupPage_{*this, session_};
  RunPageController runPage_{*this, session_};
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
