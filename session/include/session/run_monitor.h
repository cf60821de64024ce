// The run monitor's decisions: it polls the library's status block while a
// transfer runs, tells its view the phase, progress and the terminal's PIN
// requests, and at the end reads the terminal's versions again (at once,
// after 30 s and after 60 s), compares them with the package and concludes
// the run, or lets the terminal's return conclude it. Texts and layout are
// the view's; the monitor hands it what to show.
#pragma once

#include <cstdint>
#include <string>

#include "package/chain_checks.h"
#include "session/check_chain.h"
#include "session/package_session.h"
#include "session/run_timers.h"
#include "session/terminal_reader.h"

namespace session {

inline constexpr std::uint32_t RUN_STATE_IDLE = 0xFF;
inline constexpr std::uint32_t RUN_STATE_RUNNING = 0;
inline constexpr std::uint32_t RUN_STATE_FINISHED = 3;

// What the monitor has already shown of the running transfer.
struct MonitorState {
  bool prepareShown = false;
  bool pinShown = false;
  bool uploadShown = false;
  bool downloadShown = false;
  bool manifestationRunning = false;
  std::uint32_t lastPinHint = 0;
  int lastDownloadPercent = 0;
  int lastManifestationPercent = 0;
  double manifestationTicks = 0.0;
};

enum class RunOutcome {
  Success,   // the last entry passed
  PartDone,  // an entry passed and more follow
  Failure,
};

// The end of the transfer, before the versions are read.
struct RunEnd {
  std::uint32_t statusCode = 0;
  int remainingEntries = 0;  // entries after the one just sent
  int done = 0;              // entries passed, with this one
  int total = 0;             // runs of the package
  RunOutcome outcome = RunOutcome::Success;
};

// The version check's conclusion.
struct RunConclusion {
  bool failure = false;
  bool mismatch = false;     // the terminal does not run what the package announced
  bool gaveUp = false;       // three reads found no version
  bool byArrival = false;    // the terminal's return concluded the run
  bool onRetry = false;      // concluded by a later read
  int remainingEntries = 0;
  RunOutcome outcome = RunOutcome::Success;
  std::string versionLine;   // appended to the outcome text (" " while entries remain)
  std::string versionRow;    // the row of the version after the download
  bool rowChanged = true;    // false when the row keeps its text
};

class MonitorView {
 public:
  virtual ~MonitorView() = default;
  virtual void ShowPrepare() {}
  virtual void ShowPinRequest(std::uint32_t /*hint*/) {}        // 0, 128 or 129
  virtual void ShowUploadStarted() {}
  virtual void ShowUploadedBytes(std::uint32_t /*bytes*/) {}    // every tick of the upload
  virtual void ShowDownloadStarted(std::uint32_t /*uploadedBytes*/) {}
  virtual void ShowDownloadPercent(int /*percent*/) {}
  virtual void ShowInstallationStarted() {}                     // the download reached 100 %
  virtual void ShowManifestationPercent(int /*percent*/) {}
  virtual void ShowTransferDone() {}                            // the library's last phase
  virtual void ShowRunEnded(const RunEnd& /*end*/) {}
  // After the run's own version check (which may have concluded the run).
  virtual void AfterRunEnded(const RunEnd& /*end*/) {}
  virtual void ShowVersionRetry(int /*readsSoFar*/) {}
  virtual void ShowConclusion(const RunConclusion& /*conclusion*/) {}
  // The start of the version line after a run, in the view's language:
  // "\n\n Firmware Version: V" (BCD) or "\n\n Firmware Version: V " (dotted).
  virtual std::string VersionLinePrefix(bool loader, bool dotted) const;
};

// What a device-change notification asks of the session.
enum class DeviceChangeAction {
  None,
  PassedToLibrary,  // the notification went on to ConfigurationChange
  RefillList,       // the view refreshes its list (and the monitor may have concluded the run)
};

class RunMonitor {
 public:
  RunMonitor(const TerminalReader& reader, RunTimers& timers, MonitorView& view, TerminalReading& terminal,
             PackageSession& package, LoaderState& loader)
      : reader_(reader), timers_(timers), view_(view), terminal_(terminal), package_(package), loader_(loader) {}

  // The chain's first step: a fresh run.
  void ResetRun();
  // The chain started the transfer: follow it.
  void Start();
  void OnTimer(int timerId);
  // A device-change notification (event, interface path, the record to hand on).
  DeviceChangeAction OnDeviceChange(std::uint32_t event, const std::string& path, const void* record);

  std::uint32_t runState() const { return runState_; }
  void SetRunState(std::uint32_t state) { runState_ = state; }
  const RunValues& run() const { return run_; }
  RunValues& run() { return run_; }
  const MonitorState& state() const { return monitor_; }
  int remainingEntries() const { return remainingEntries_; }
  void SetRemainingEntries(int remaining) { remainingEntries_ = remaining; }
  // The outcome kept while the version check waits.
  RunOutcome savedOutcome() const { return savedOutcome_; }
  // The terminal under transfer has left: the last notification about it
  // passed to the library was a removal.
  bool terminalAway() const { return terminalAway_; }

  // Whether a notification about this interface path concerns the terminal
  // under transfer: the vendor's id and the device id, or a vendor device
  // without serial number (its loader mode).
  bool PassesToLibrary(const std::string& path) const;

 private:
  void PollTick();
  void FinishRun(std::uint32_t statusCode);
  void CheckVersionsAfterRun(bool onRetryTimer);
  bool VersionsMismatch() const;
  std::string VersionLineAfterRun() const;
  std::string VersionRowAfterRun() const;
  void ConcludeReturnedTerminal(bool comparing);

  const TerminalReader& reader_;
  RunTimers& timers_;
  MonitorView& view_;
  TerminalReading& terminal_;
  PackageSession& package_;
  LoaderState& loader_;
  std::uint32_t runState_ = RUN_STATE_IDLE;
  RunValues run_;
  MonitorState monitor_;
  RunOutcome outcome_ = RunOutcome::Success;
  RunOutcome savedOutcome_ = RunOutcome::Success;
  int remainingEntries_ = 0;
  bool terminalAway_ = false;
};

}  // namespace session
