// The run page: the check chain before a transfer, the running transfer as the
// session core's monitor reports it (phase, progress, PIN requests, the
// spinner), the version check after it and the closing layout, and the page
// after a run that leads on to the package's next entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "run_state.h"
#include "session/run_monitor.h"
#include "session/stop_decision.h"
#include "wizard_host.h"

namespace wizard {

using session::RUN_STATE_FINISHED;
using session::RUN_STATE_IDLE;
using session::RUN_STATE_RUNNING;

class RunPageController : private session::MonitorView {
 public:
  RunPageController(WizardHost& host, WizardSession& session);

  // When the dialog opens: no run, and the run's controls blank.
  void Reset() { monitor_.SetRunState(RUN_STATE_IDLE); }
  void InitControls();
  void Show();
  void ShowAfterRun();
  void NextAfterRun();
  void OnTimer(int timerId);
  // A new package: no entries of an earlier one remain.
  void ForgetEntries() { monitor_.SetRemainingEntries(0); }

  // Device changes: while the transfer runs they concern only the terminal
  // under transfer; after a run the terminal's return can conclude it.
  bool TransferUnderWay() const { return monitor_.runState() == RUN_STATE_RUNNING; }
  bool TerminalAway() const { return monitor_.terminalAway(); }
  session::TransferSituation CurrentTransfer() const {
    return session::CurrentTransfer(monitor_, host_.environment().library);
  }
  bool ListFollowsDeviceChanges() const;
  void OnDeviceChange(std::uint32_t event, const std::string& path, const void* record);

  std::uint32_t runState() const { return monitor_.runState(); }
  const RunValues& run() const { return monitor_.run(); }
  int remainingEntries() const { return monitor_.remainingEntries(); }

 private:
  // The check chain and its outcome.
  void RunUpgradeChain(PackageEntry* entry);
  std::uint32_t ReadTerminalVersions();
  std::uint32_t RunChecksAndStart(PackageEntry* entry, EntryNode** node);
  void ReportChainResult(std::uint32_t code, EntryNode* node);
  void ResetAfterFailure();
  void ReturnToPage(int page);
  void StartMonitor();

  // The monitor's view (its decisions are the session core's).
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
  // The upload label; unchanged byte counts (every poll of an upload) redraw nothing.
  void ShowUploadText(std::uint32_t bytes);
  void SpinnerTick(bool reset);
  void ApplyClosingLayout(bool failure);

  // The monitor's timers are the window's.
  class WindowTimers : public session::RunTimers {
   public:
    explicit WindowTimers(WizardHost& host) : host_(host) {}
    void StartTimer(int timerId, int periodMs) override { host_.window().StartTimer(timerId, periodMs); }
    void StopTimer(int timerId) override { host_.window().StopTimer(timerId); }

   private:
    WizardHost& host_;
  };

  platform::ui::Window& window() const { return host_.window(); }

  WizardHost& host_;
  WizardSession& session_;
  WindowTimers timers_;
  session::RunMonitor monitor_;
  SpinnerState spinner_;
  std::optional<std::uint32_t> shownUploadBytes_;  // what the upload label shows now
  std::string entryName_;  // the package entry of the run, as the catalog names it
};

}  // namespace wizard
