// The run monitor: status polling, the version check after a run with its
// retries, and the terminal's return that can conclude a run.
#include "session/run_monitor.h"

#include <algorithm>
#include <cmath>

#include "package/version_texts.h"
#include "platform/text/letter_case.h"
#include "session/version_format.h"

namespace session {

namespace {

// The terminal gives no progress while it installs: the display approaches
// 99 % by poll ticks, e-folding every 2400 ticks, and never claims 100 %.
constexpr double kManifestationTicksPerStep = 2400.0;
// Caps the exponent at 5, so the shown value stops at (1 - e^-5) * 100 = 99.3, displayed as 99.
constexpr double kManifestationStepLimit = 5.0;
// Reads after the run's own one before the version check gives up.
constexpr int kVersionRetries = 2;

// Idle-screen and wrong-PIN statuses are hints shown during PIN entry, not failures of the run.
bool IsPinHint(std::uint32_t status) { return status == UPG_ST_HINT_IDLE_SCREEN || status == UPG_ST_HINT_WRONG_PIN; }

// Triples that differ in a part both of them carry.
bool PartsDiffer(const VersionTriple& a, const VersionTriple& b) {
  // A part absent on either side is not compared, but a triple with a major part still differs
  // from one without.
  auto differ = [](std::uint16_t x, std::uint16_t y) {
    return x != VERSION_PART_ABSENT && y != VERSION_PART_ABSENT && x != y;
  };
  return differ(a.major, b.major) || differ(a.minor, b.minor) || differ(a.patch, b.patch) ||
         (a.major == VERSION_PART_ABSENT) != (b.major == VERSION_PART_ABSENT);
}

// A BCD byte read as two decimal digits (0x21 is 21).
std::uint16_t BcdByte(unsigned value) { return static_cast<std::uint16_t>((value >> 4) * 10 + (value & 0xF)); }


}  // namespace

// Takes the expected BCD versions from the package values as they stand at this call, so the
// package versions must be read before it.
void RunMonitor::ResetRun() {
  run_ = RunValues{};
  run_.expectedFirmwareBcd = package_.values.packageFirmwareBcd;
  run_.expectedLoaderBcd = package_.values.packageLoaderBcd;
}

// Clears only the display state and the removal flag; run values stay until ResetRun.
void RunMonitor::Start() {
  monitor_ = MonitorState{};
  runState_ = RUN_STATE_RUNNING;
  terminalAway_ = false;
  timers_.StartTimer(POLL_TIMER, POLL_PERIOD_MS);
}

void RunMonitor::OnTimer(int timerId) {
  if (timerId == POLL_TIMER) {
    PollTick();
  } else if (timerId == VERSION_RETRY_TIMER) {
    // Timers are periodic, so the retry timer is stopped on its first tick and restarted only when
    // another retry is due. A run already concluded by the terminal's return skips the check.
    timers_.StopTimer(VERSION_RETRY_TIMER);
    if (!run_.versionShown) CheckVersionsAfterRun(true);
  }
}

void RunMonitor::PollTick() {
  const DeviceExports& exports = reader_.exports();
  if (exports.getStatus == nullptr) return;
  std::uint32_t uploaded = 0, percent = 0, phase = 0, status = 0;
  exports.getStatus(&uploaded, &percent, &phase, &status);
  std::uint32_t pinHint = 0;
  // A nonzero status ends the run at once unless it is a PIN hint. A hint is kept for the PIN
  // display and cleared, so it cannot end the run as a failure below.
  if (status != 0) {
    if (!IsPinHint(status)) {
      FinishRun(status);
      return;
    }
    pinHint = status;
    status = 0;
  }

  MonitorState& m = monitor_;
  bool finished = false;
  switch (phase) {
    case UPG_PHASE_PREPARE:
      if (!m.prepareShown) {
        m.prepareShown = true;
        view_.ShowPrepare();
      }
      break;
    case UPG_PHASE_DOWNLOAD:
      if (!m.downloadShown) {
        m.downloadShown = true;
        view_.ShowDownloadStarted(uploaded);
      }
      // Once installation has started, the download percent is no longer shown, and an unchanged
      // percent is not shown twice.
      if (!m.manifestationRunning && static_cast<int>(percent) != m.lastDownloadPercent) {
        m.lastDownloadPercent = static_cast<int>(percent);
        view_.ShowDownloadPercent(static_cast<int>(percent));
      }
      break;
    case UPG_PHASE_UPLOAD:
      if (!m.uploadShown) {
        m.uploadShown = true;
        view_.ShowUploadStarted();
      }
      view_.ShowUploadedBytes(uploaded);
      break;
    case UPG_PHASE_DONE:
      runState_ = RUN_STATE_FINISHED;
      view_.ShowTransferDone();
      // Zeroed so the completion tick does not enter the installation display below.
      percent = 0;
      finished = true;
      break;
    case UPG_PHASE_PIN_ENTRY:
      // The PIN request shows on the first PIN tick and again whenever the hint changes.
      if (pinHint != m.lastPinHint || !m.pinShown) {
        m.lastPinHint = pinHint;
        m.prepareShown = false;  // the preparation shows again when the terminal accepts
        m.pinShown = true;
        view_.ShowPinRequest(pinHint);
      }
      break;
    // Any other phase ends the run with the status as it stands here, which is 0.
    default: finished = true; break;
  }

  // The first tick at 100 % marks installation as started, which later lets the terminal's return
  // conclude the run; each later tick shows the estimated percent.
  if (percent == 100) {
    if (!m.manifestationRunning) {
      m.manifestationRunning = true;
      run_.installationStarted = true;
      view_.ShowInstallationStarted();
    } else {
      // x is the tick count in e-folding steps: tick 1200 gives x = 0.5 and 39 %, and tick 2400
      // gives 63 %.
      const double x = std::min(m.manifestationTicks / kManifestationTicksPerStep, kManifestationStepLimit);
      const int shown = static_cast<int>((1.0 - std::exp(-x)) * 100.0);
      if (shown != m.lastManifestationPercent) {
        m.lastManifestationPercent = shown;
        view_.ShowManifestationPercent(shown);
      }
      m.manifestationTicks += 1.0;
    }
  }
  if (finished) FinishRun(status);
}

// Polling stops first, so no further tick reaches a finished run.
void RunMonitor::FinishRun(std::uint32_t statusCode) {
  timers_.StopTimer(POLL_TIMER);
  runState_ = RUN_STATE_FINISHED;
  // The cursor moves past the entry just run. With a total of 3 and 2 entries left, done is 1 and
  // the outcome is PartDone.
  remainingEntries_ = package_.AdvanceCursor();

  RunEnd end;
  end.statusCode = statusCode;
  end.remainingEntries = remainingEntries_;
  // The entries passed over by the check chain do not count as runs.
  end.total = package_.packageRunCount;
  end.done = end.total - remainingEntries_;
  if (statusCode != 0) {
    run_.failedStatus = statusCode;
    end.outcome = RunOutcome::Failure;
  } else {
    end.outcome = remainingEntries_ > 0 ? RunOutcome::PartDone : RunOutcome::Success;
  }
  outcome_ = end.outcome;
  view_.ShowRunEnded(end);

  // Captured before the version check, which follows every end, success or failure, and may start
  // retries.
  const bool entriesLeft = remainingEntries_ > 0;
  CheckVersionsAfterRun(false);
  if (entriesLeft) {
    const MonitorState fresh;
    // With entries left, the display flags and installation ticks are reset so the next entry's
    // run shows its phases again.
    monitor_.prepareShown = monitor_.pinShown = monitor_.uploadShown = monitor_.downloadShown = false;
    monitor_.manifestationRunning = false;
    monitor_.lastPinHint = fresh.lastPinHint;
    monitor_.manifestationTicks = fresh.manifestationTicks;
  }
  view_.AfterRunEnded(end);
}

bool RunMonitor::VersionsMismatch() const {
  const TerminalReading& t = terminal_;
  const PackageValues& p = package_.values;
  if (t.dottedTerminal) {
    // For a dotted terminal the firmware must match exactly. The loader counts only when an update
    // was needed and the package's loader is newer than the terminal's.
    return p.packageFirmwareVersion != t.terminalFirmwareDotted ||
           (loader_.loaderUpdateNeeded && p.packageLoaderVersion > t.terminalLoaderDotted);
  }
  if (PartsDiffer(ParseVersionText(t.terminalFirmwareText.c_str()), ParseVersionText(p.packageFirmwareText.c_str())))
    return true;
  // A package without a Bootloader entry cannot have changed the loader:
  // there is nothing to compare it with.
  if (!loader_.loaderUpdateNeeded || p.packageLoaderText.empty()) return false;
  // A terminal loader of BCD 0x0104 becomes {1, 4, absent}, which is compared with the package's
  // loader text.
  const VersionTriple terminalLoader{BcdByte(t.terminalLoaderBcd >> 8), BcdByte(t.terminalLoaderBcd & 0xFFu),
                                     VERSION_PART_ABSENT};
  return !(ParseVersionText(p.packageLoaderText.c_str()) == terminalLoader);
}

// When dotted is set, a space follows the V, because DottedText adds none between prefix and
// digits: "V 3.5.1" against the BCD "V3.21".
std::string MonitorView::VersionLinePrefix(bool loader, bool dotted) const {
  std::string prefix = loader ? "\n\n Loader Version: V" : "\n\n Firmware Version: V";
  if (dotted) prefix += ' ';
  return prefix;
}

std::string RunMonitor::VersionLineAfterRun() const {
  // While entries remain, the version line is a single space.
  if (remainingEntries_ > 0) return " ";
  const TerminalReading& t = terminal_;
  const bool loaderOnly = package_.values.loaderOnlyEntry;
  if (t.dottedTerminal) {
    return loaderOnly ? DottedText(view_.VersionLinePrefix(true, true).c_str(), t.terminalLoaderDotted)
                      : DottedText(view_.VersionLinePrefix(false, true).c_str(), t.terminalFirmwareDotted);
  }
  return loaderOnly ? BcdText(view_.VersionLinePrefix(true, false).c_str(), t.terminalLoaderBcd)
                    : BcdText(view_.VersionLinePrefix(false, false).c_str(), t.terminalFirmwareBcd);
}

// For a BCD terminal the package library builds the row from the product and versions. A dotted
// row leaves out a zero version, and when both are present a loader-only package shows the loader
// alone.
std::string RunMonitor::VersionRowAfterRun() const {
  const TerminalReading& t = terminal_;
  if (!t.dottedTerminal) {
    return TerminalVersionText(t.product.c_str(), t.terminalFirmwareBcd, t.terminalLoaderBcd).text;
  }
  const std::string firmware = t.terminalFirmwareDotted != 0 ? DottedText("V ", t.terminalFirmwareDotted) : "";
  const std::string loader = t.terminalLoaderDotted != 0 ? DottedText("Loader V ", t.terminalLoaderDotted) : "";
  if (!firmware.empty() && !loader.empty()) {
    return package_.values.loaderOnlyEntry ? loader : firmware + " + " + loader;
  }
  return firmware + loader;
}

// Called once from FinishRun and then on each retry tick. A failed read retries every
// VERSION_RETRY_MS; with kVersionRetries at 2, the run's own read plus two retries make three
// reads before it gives up.
void RunMonitor::CheckVersionsAfterRun(bool onRetryTimer) {
  RunOutcome outcome = onRetryTimer ? savedOutcome_ : outcome_;
  VersionAnswer answer = reader_.QueryAfterRun(&terminal_);
  if (!reader_.TakeAnswerAfterRun(answer, &terminal_)) {
    RunConclusion conclusion;
    conclusion.onRetry = onRetryTimer;
    conclusion.remainingEntries = remainingEntries_;
    conclusion.failure = true;
    conclusion.outcome = RunOutcome::Failure;
    conclusion.rowChanged = false;
    if (onRetryTimer) {
      if (run_.versionRetryCount >= kVersionRetries) {
        conclusion.gaveUp = true;
        runState_ = RUN_STATE_IDLE;
        view_.ShowConclusion(conclusion);
        return;
      }
      ++run_.versionRetryCount;
      timers_.StartTimer(VERSION_RETRY_TIMER, VERSION_RETRY_MS);
      view_.ShowVersionRetry(run_.versionRetryCount);
      return;
    }
    // A run that already failed is concluded at once as a failure, without retrying.
    if (run_.failedStatus != 0) {
      view_.ShowConclusion(conclusion);
      return;
    }
    // The outcome is saved so that a later retry or the terminal's return can report it.
    savedOutcome_ = outcome;
    ++run_.versionRetryCount;
    timers_.StartTimer(VERSION_RETRY_TIMER, VERSION_RETRY_MS);
    view_.ShowVersionRetry(run_.versionRetryCount);
    return;
  }
  if (!terminal_.dottedTerminal) {
    run_.terminalFirmwareBcdAfter = terminal_.terminalFirmwareBcd;
    run_.terminalLoaderBcdAfter = terminal_.terminalLoaderBcd;
  }

  const bool nothingLeft = remainingEntries_ <= 0;
  RunConclusion conclusion;
  conclusion.onRetry = onRetryTimer;
  conclusion.remainingEntries = remainingEntries_;
  conclusion.failure = run_.failedStatus != 0;
  // Versions are compared only after the last entry, and a mismatch turns the run into a failure.
  if (nothingLeft && VersionsMismatch()) {
    conclusion.failure = true;
    conclusion.mismatch = true;
    outcome = RunOutcome::Failure;
  }
  // A retry that reads matching versions reports success instead of the saved outcome.
  if (onRetryTimer && !conclusion.failure && nothingLeft) outcome = RunOutcome::Success;
  conclusion.outcome = outcome;
  conclusion.versionLine = VersionLineAfterRun();
  conclusion.versionRow = VersionRowAfterRun();
  run_.versionShown = true;
  runState_ = RUN_STATE_IDLE;
  view_.ShowConclusion(conclusion);
}

// Matching is done in lower case. The path must carry the vendor prefix, followed either by the
// terminal's id or, for a loader without a serial number, by an instance segment between the next
// two '#' that contains '&'. An empty id skips the id test.
bool RunMonitor::PassesToLibrary(const std::string& interfacePath) const {
  const std::string path = platform::ToLowerText(interfacePath);
  const std::size_t vendor = path.find("vid_0780");
  if (vendor == std::string::npos) return false;
  const std::string id = platform::ToLowerText(terminal_.deviceId);
  if (!id.empty() && path.find(id, vendor) != std::string::npos) return true;
  // A terminal without serial number (its loader mode) gets an instance name
  // that the system makes up, with '&' in it.
  const std::size_t d = path.find('#', vendor);
  if (d == std::string::npos) return false;
  const std::size_t e = path.find('#', d + 1);
  if (e == std::string::npos) return false;
  return path.find('&', d + 1) < e;
}

// While the run is going, a matching change goes to the library and nothing else happens; in the
// other states the list is refilled.
DeviceChangeAction RunMonitor::OnDeviceChange(std::uint32_t event, const std::string& path, const void* record) {
  if (runState_ == RUN_STATE_RUNNING) {
    const DeviceExports& exports = reader_.exports();
    if (PassesToLibrary(path) && exports.configurationChange != nullptr) {
      // The flag tells whether the last change passed on was a removal; the stop decision reads
      // it.
      terminalAway_ = event == PXT_DEVICE_REMOVE_COMPLETE;
      exports.configurationChange(event, record);
      return DeviceChangeAction::PassedToLibrary;
    }
    return DeviceChangeAction::None;
  }
  // Between the run's end and its conclusion, as during version retries, any change concludes the
  // run by comparing, provided installation had started.
  if (runState_ == RUN_STATE_FINISHED) {
    if (!run_.installationStarted) return DeviceChangeAction::None;
    ConcludeReturnedTerminal(true);
    return DeviceChangeAction::RefillList;
  }
  // When idle, only an arrival after an installation whose versions were not yet shown concludes
  // the run.
  if (run_.installationStarted && !run_.versionShown && event == PXT_DEVICE_ARRIVAL) ConcludeReturnedTerminal(false);
  return DeviceChangeAction::RefillList;
}

// Returns without a conclusion when the terminal is not listed, is in its loader, gives no
// version, or, for BCD, gives a version that IsBcd rejects.
void RunMonitor::ConcludeReturnedTerminal(bool comparing) {
  // The terminal must be listed, and not back in its loader, which reports
  // no version to conclude the run with.
  const std::optional<ListedTerminal> listed = reader_.Find(terminal_.deviceId);
  if (!listed || listed->waitsInLoader) return;
  TerminalReading& t = terminal_;
  const VersionAnswer answer = reader_.QueryAfterRun(&t);
  if (!answer.HasVersion()) return;
  if (answer.deviceType != 0) t.deviceTypeCode = answer.deviceType;

  const bool loaderOnly = package_.values.loaderOnlyEntry;
  RunConclusion conclusion;
  conclusion.byArrival = true;
  conclusion.remainingEntries = remainingEntries_;
  conclusion.failure = run_.failedStatus != 0;
  if (answer.Dotted()) {
    t.dottedTerminal = true;
    // The dotted flag is masked off. A zero version leaves the reading's value and text as they
    // were and is left out of the row.
    const std::uint32_t f = answer.firmware & DOTTED_VERSION_MASK, l = answer.loader & DOTTED_VERSION_MASK;
    conclusion.versionLine =
        loaderOnly ? DottedText(view_.VersionLinePrefix(true, true).c_str(), l) : DottedText(view_.VersionLinePrefix(false, true).c_str(), f);
    std::string a, b;
    if (f != 0) {
      a = DottedText("V ", f);
      t.terminalFirmwareText = DottedVersionText(f);
      t.terminalFirmwareDotted = f;
    }
    if (l != 0) {
      b = DottedText("Loader V ", l);
      t.terminalLoaderText = DottedVersionText(l);
      t.terminalLoaderDotted = l;
    }
    conclusion.versionRow = !a.empty() && !b.empty() ? (loaderOnly ? b : a + " + " + b) : a + b;
  } else {
    t.dottedTerminal = false;
    const std::uint16_t after = static_cast<std::uint16_t>(answer.firmware);
    const std::uint16_t loaderAfter = static_cast<std::uint16_t>(answer.loader);
    run_.terminalFirmwareBcdAfter = after;
    run_.terminalLoaderBcdAfter = loaderAfter;
    if (!IsBcd(run_.expectedFirmwareBcd) || !IsBcd(after)) return;
    // cmp is -1 when the terminal's firmware is older than expected, which is a mismatch, and 1
    // when it is newer.
    const int cmp = CompareBcdVersions(run_.expectedFirmwareBcd, after);
    bool mismatch = cmp == -1;
    // Example: a loader-only package expects firmware 0. A terminal reading 0x0321 both before and
    // after, with a loader at least the expected one, is not a mismatch.
    if (cmp == 1) {
      // An image that carries only a loader leaves the firmware as it was and
      // the loader at least at the image's.
      mismatch = package_.values.packageFirmwareBcd != 0 || CompareBcdVersions(t.terminalFirmwareBcd, after) != 0 ||
                 CompareBcdVersions(run_.expectedLoaderBcd, loaderAfter) == -1;
    }
    conclusion.mismatch = mismatch;
    conclusion.failure = conclusion.failure || mismatch;
    conclusion.versionLine =
        loaderOnly ? BcdText(view_.VersionLinePrefix(true, false).c_str(), loaderAfter) : BcdText(view_.VersionLinePrefix(false, false).c_str(), after);
    // When comparing, the new firmware is stored in the reading before the row is built from it;
    // otherwise the row is built from the answer alone.
    if (comparing) {
      t.terminalFirmwareBcd = after;
      conclusion.versionRow = TerminalVersionText(t.product.c_str(), t.terminalFirmwareBcd, t.terminalLoaderBcd).text;
    } else {
      conclusion.versionRow = BcdText("V", after);
      if (loaderOnly) {
        conclusion.versionRow += BcdText(" + Loader V", loaderAfter);
      } else if (IsBcd(loaderAfter) && loaderAfter != 0) {
        conclusion.versionRow += BcdText("+ Loader V", loaderAfter);
      }
    }
  }
  // Without a failure, the outcome saved when the version check began retrying is reported.
  conclusion.outcome = conclusion.failure ? RunOutcome::Failure : savedOutcome_;
  run_.versionShown = true;
  runState_ = RUN_STATE_IDLE;
  // Stops any pending retry; versionShown also keeps a tick already due from checking again.
  timers_.StopTimer(VERSION_RETRY_TIMER);
  view_.ShowConclusion(conclusion);
}

}  // namespace session
