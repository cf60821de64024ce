// The run monitor: the dialog's timers follow a transfer through the device
// library's status block, show its phase, progress and the terminal's PIN
// requests, and at the end read the terminal's versions again and bring the
// wizard to its closing layout or on to the next package entry.
#include <algorithm>
#include <cmath>

#include "builtin_messages.h"
#include "package/version_texts.h"
#include "control_ids.h"
#include "run_texts.h"
#include "text_format.h"
#include "upgrade_dialog.h"

namespace wizard {

namespace {

constexpr std::uint32_t kFirmwareAndLoaderMissing = 0xFFFFFFFFu;
constexpr std::uint32_t kDottedFlag = 0x1000000u;
constexpr std::uint32_t kDottedMask = 0xFFFFFFu;

bool IsPinHint(std::uint32_t status) { return status == UPG_ST_HINT_IDLE_SCREEN || status == UPG_ST_HINT_WRONG_PIN; }

// Triples that differ in a part both of them carry.
bool PartsDiffer(const VersionTriple& a, const VersionTriple& b) {
  auto differ = [](std::uint16_t x, std::uint16_t y) {
    return x != VERSION_PART_ABSENT && y != VERSION_PART_ABSENT && x != y;
  };
  return differ(a.major, b.major) || differ(a.minor, b.minor) || differ(a.patch, b.patch) ||
         (a.major == VERSION_PART_ABSENT) != (b.major == VERSION_PART_ABSENT);
}

// A BCD byte read as two decimal digits (0x21 is 21).
std::uint16_t BcdByte(unsigned value) { return static_cast<std::uint16_t>((value >> 4) * 10 + (value & 0xF)); }

}  // namespace

void CPXTUpgradeDlg::OnTimer(int timerId) {
  switch (timerId) {
    case POLL_TIMER: PollTick(); break;
    case SPINNER_TIMER: SpinnerTick(false); break;
    case VERSION_RETRY_TIMER: OnVersionRetryTimer(); break;
    default: break;
  }
}

void CPXTUpgradeDlg::StopMonitorTimer(int timerId) { window_->StopTimer(timerId); }

void CPXTUpgradeDlg::PollTick() {
  if (env_.library.getStatus == nullptr) return;
  std::uint32_t uploaded = 0, percent = 0, phase = 0, status = 0;
  env_.library.getStatus(&uploaded, &percent, &phase, &status);
  std::uint32_t pinHint = 0;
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
        if (!window_->IsVisible(IDC_SPINNER)) window_->Show(IDC_SPINNER, true);
        window_->SetText(IDC_STATUS, LoadText(162));
      }
      break;
    case UPG_PHASE_DOWNLOAD:
      if (!m.downloadShown) {
        m.downloadShown = true;
        window_->SetText(IDC_STATUS, LoadText(164));
        if (window_->IsVisible(IDC_UPLOAD_TEXT)) window_->SetText(IDC_UPLOAD_TEXT, UploadText(TextLanguage(), uploaded));
        if (!window_->IsVisible(IDC_PROGRESS)) {
          window_->Show(IDC_PROGRESS, true);
          window_->Show(IDC_DOWNLOAD_TEXT, true);
        }
      }
      if (!m.manifestationRunning && static_cast<int>(percent) != m.lastDownloadPercent) {
        m.lastDownloadPercent = static_cast<int>(percent);
        window_->SetText(IDC_DOWNLOAD_TEXT, DownloadText(TextLanguage(), percent));
        window_->SetPosition(IDC_PROGRESS, static_cast<int>(percent));
      }
      break;
    case UPG_PHASE_UPLOAD:
      if (!m.uploadShown) {
        m.uploadShown = true;
        window_->SetText(IDC_STATUS, LoadText(163));
        if (!window_->IsVisible(IDC_UPLOAD_TEXT)) {
          window_->Show(IDC_DOWNLOAD_TEXT, false);
          window_->Show(IDC_UPLOAD_TEXT, true);
        }
      }
      window_->SetText(IDC_UPLOAD_TEXT, UploadText(TextLanguage(), uploaded));
      break;
    case UPG_PHASE_DONE:
      runState_ = RUN_STATE_FINISHED;
      if (window_->IsVisible(IDC_PROGRESS)) window_->SetPosition(IDC_PROGRESS, 100);
      if (window_->IsVisible(IDC_DOWNLOAD_TEXT)) window_->SetText(IDC_DOWNLOAD_TEXT, ManifestationDoneText(TextLanguage()));
      percent = 0;
      finished = true;
      break;
    case UPG_PHASE_PIN_ENTRY:
      if (pinHint != m.lastPinHint || !m.pinShown) {
        m.lastPinHint = pinHint;
        m.prepareShown = false;  // 162 shows again when the terminal accepts
        m.pinShown = true;
        if (!window_->IsVisible(IDC_SPINNER)) window_->Show(IDC_SPINNER, true);
        std::string text = pinHint == UPG_ST_HINT_IDLE_SCREEN ? LoadText(185)
                           : pinHint == UPG_ST_HINT_WRONG_PIN ? LoadText(186)
                                                              : std::string();
        window_->SetText(IDC_STATUS, text + LoadText(184));
      }
      break;
    default: finished = true; break;
  }

  if (percent == 100) {
    if (!m.manifestationRunning) {
      window_->SetText(IDC_DOWNLOAD_TEXT, DownloadText(TextLanguage(), 100));
      window_->SetPosition(IDC_PROGRESS, 100);
      m.manifestationRunning = true;
      m.animating = true;
      run_.installationStarted = true;
    } else {
      // The terminal gives no progress while it installs: approach 99 % by
      // poll ticks, never claiming 100 % by itself.
      const double x = std::min(m.manifestationTicks / 2400.0, 5.0);
      const int shown = static_cast<int>((1.0 - std::exp(-x)) * 100.0);
      if (shown != m.lastManifestationPercent) {
        m.lastManifestationPercent = shown;
        window_->SetText(IDC_DOWNLOAD_TEXT, ManifestationText(TextLanguage(), shown));
        window_->SetPosition(IDC_PROGRESS, shown);
      }
      m.manifestationTicks += 1.0;
    }
  }
  if (finished) FinishRun(status);
}

void CPXTUpgradeDlg::FinishRun(std::uint32_t statusCode) {
  StopMonitorTimer(POLL_TIMER);
  OnTransferEnded();
  monitor_.animating = false;
  runState_ = RUN_STATE_FINISHED;
  window_->SetText(IDC_HEADING, LoadText(172));
  window_->Show(IDC_SPINNER, false);
  window_->SetText(IDC_STATUS, LoadText(166));

  remainingEntries_ = package_.AdvanceCursor();
  if (statusCode == 0 && remainingEntries_ > 0) {
    window_->Enable(IDC_CANCEL, false);
  } else {
    window_->Show(IDC_NEXT, false);
    window_->Enable(IDC_CANCEL, true);
  }
  if (statusCode != 0) {
    ShowRunFailure(statusCode);
  } else {
    run_.outcome = RunSuccessMessage();
  }
  const bool entriesLeft = remainingEntries_ > 0;
  CheckVersionsAfterRun(false);
  if (entriesLeft) {
    const MonitorState fresh;
    monitor_.prepareShown = monitor_.pinShown = monitor_.uploadShown = monitor_.downloadShown = false;
    monitor_.manifestationRunning = false;
    monitor_.lastPinHint = fresh.lastPinHint;
    monitor_.manifestationTicks = fresh.manifestationTicks;
    pageIndex_ = PAGE_AFTER_RUN;
  }
}

void CPXTUpgradeDlg::ShowRunFailure(std::uint32_t statusCode) {
  window_->Show(IDC_NEXT, false);
  run_.failedStatus = statusCode;
  window_->SetText(IDC_HINT, LoadText(100));
  window_->Show(IDC_HINT, true);
  if (statusCode >= 1 && statusCode <= 27) {
    ErrorBox(102 + static_cast<int>(statusCode));
  } else {
    window_->ShowMessageBox(RunAbortedBox(CurrentLanguage()));
  }
  run_.outcome = LoadText(168);
  window_->SetText(IDC_STATUS, run_.outcome);
}

std::string CPXTUpgradeDlg::RunSuccessMessage() {
  // No configured file list runs beside the package, so the counts are the
  // package's alone.
  // The entries passed over by the check chain do not count as runs.
  const int total = package_.packageRunCount;
  const int done = total - remainingEntries_;
  if (remainingEntries_ <= 0) return LoadText(167);
  window_->SetText(IDC_STEP_COUNTER, Printf("(%d/%d)", done + 1, total));
  return LoadText(187) + Printf(" %d/%d \n", done, total) + LoadText(189) + "\n" + LoadText(183);
}

bool CPXTUpgradeDlg::ReadVersionsAfterRun() {
  if (env_.library.getVersions == nullptr) return false;
  std::uint32_t firmware = 0, loader = 0;
  std::int32_t deviceType = 0;
  const std::uint32_t result = env_.library.getVersions(terminal_.deviceId.data(), 16, &firmware, &loader,
                                                        &deviceType, &terminal_.terminalNumber,
                                                        terminal_.manufacturerData.data());
  terminal_.manufacturerData.back() = '\0';
  if (result != 0 || (firmware == kFirmwareAndLoaderMissing && loader == kFirmwareAndLoaderMissing)) return false;
  TakeDottedVersionsFromName(&firmware, &loader, &deviceType);

  TerminalValues& t = terminal_;
  if (((firmware | loader) & kDottedFlag) != 0) {
    t.dottedTerminal = true;
    t.terminalFirmwareDotted = firmware & kDottedMask;
    t.terminalLoaderDotted = loader & kDottedMask;
    t.terminalFirmwareText = DottedVersionText(t.terminalFirmwareDotted);
    t.terminalLoaderText = DottedVersionText(t.terminalLoaderDotted);
    if (deviceType != 0) {
      t.partnerBrand = (deviceType & 1) != 0;
      t.deviceTypeCode = deviceType - (deviceType & 1);
    }
  } else {
    t.dottedTerminal = false;
    t.terminalFirmwareBcd = static_cast<std::uint16_t>(firmware);
    t.terminalLoaderBcd = static_cast<std::uint16_t>(loader);
    run_.terminalFirmwareBcdAfter = t.terminalFirmwareBcd;
    run_.terminalLoaderBcdAfter = t.terminalLoaderBcd;
    t.terminalFirmwareText = BuildTerminalFirmwareText(t.selectedProduct.c_str(), t.terminalFirmwareBcd).terminalFirmwareText;
    if (deviceType != 0) t.deviceTypeCode = deviceType;
  }
  return true;
}

bool CPXTUpgradeDlg::VersionsMismatch() const {
  const TerminalValues& t = terminal_;
  const PackageValues& p = package_.values;
  if (t.dottedTerminal) {
    return p.packageFirmwareVersion != t.terminalFirmwareDotted ||
           (loader_.loaderUpdateNeeded && p.packageLoaderVersion > t.terminalLoaderDotted);
  }
  if (PartsDiffer(ParseVersionText(t.terminalFirmwareText.c_str()), ParseVersionText(p.packageFirmwareText.c_str())))
    return true;
  // A package without a Bootloader entry cannot have changed the loader:
  // there is nothing to compare it with.
  if (!loader_.loaderUpdateNeeded || p.packageLoaderText.empty()) return false;
  const VersionTriple terminalLoader{BcdByte(t.terminalLoaderBcd >> 8), BcdByte(t.terminalLoaderBcd & 0xFFu),
                                     VERSION_PART_ABSENT};
  return !(ParseVersionText(p.packageLoaderText.c_str()) == terminalLoader);
}

std::string CPXTUpgradeDlg::VersionLineAfterRun() const {
  if (remainingEntries_ > 0) return " ";
  const TerminalValues& t = terminal_;
  const bool loaderOnly = package_.values.loaderOnlyEntry;
  if (t.dottedTerminal) {
    return loaderOnly ? DottedText(VersionLinePrefix(TextLanguage(), true, true).c_str(), t.terminalLoaderDotted)
                      : DottedText(VersionLinePrefix(TextLanguage(), false, true).c_str(), t.terminalFirmwareDotted);
  }
  return loaderOnly ? BcdText(VersionLinePrefix(TextLanguage(), true, false).c_str(), t.terminalLoaderBcd)
                    : BcdText(VersionLinePrefix(TextLanguage(), false, false).c_str(), t.terminalFirmwareBcd);
}

std::string CPXTUpgradeDlg::VersionRowAfterRun() const {
  const TerminalValues& t = terminal_;
  if (!t.dottedTerminal) {
    return TerminalVersionText(t.selectedProduct.c_str(), t.terminalFirmwareBcd, t.terminalLoaderBcd).text;
  }
  const std::string firmware = t.terminalFirmwareDotted != 0 ? DottedText("V ", t.terminalFirmwareDotted) : "";
  const std::string loader = t.terminalLoaderDotted != 0 ? DottedText("Loader V ", t.terminalLoaderDotted) : "";
  if (!firmware.empty() && !loader.empty()) {
    return package_.values.loaderOnlyEntry ? loader : firmware + " + " + loader;
  }
  return firmware + loader;
}

void CPXTUpgradeDlg::CheckVersionsAfterRun(bool onRetryTimer) {
  std::string outcome = onRetryTimer ? run_.savedMessage : run_.outcome;
  if (!ReadVersionsAfterRun()) {
    StopMonitorTimer(SPINNER_TIMER);
    if (onRetryTimer) {
      if (run_.versionRetryCount >= 2) {
        GiveUpVersionRead();
        return;
      }
      ++run_.versionRetryCount;
      window_->StartTimer(VERSION_RETRY_TIMER, VERSION_RETRY_MS);
      return;
    }
    if (run_.failedStatus != 0) {
      SetBusy(false);
      ApplyClosingLayout(true);
      return;
    }
    run_.savedMessage = outcome;
    ++run_.versionRetryCount;
    window_->StartTimer(VERSION_RETRY_TIMER, VERSION_RETRY_MS);
    return;
  }

  const bool nothingLeft = remainingEntries_ <= 0;
  bool failure = run_.failedStatus != 0;
  if (nothingLeft && VersionsMismatch()) {
    failure = true;
    window_->SetText(IDC_HINT, LoadText(192));
    outcome = LoadText(168);
  }
  if (onRetryTimer && !failure && nothingLeft) outcome = LoadText(167);
  window_->SetText(IDC_STATUS, outcome + VersionLineAfterRun());
  window_->SetText(IDC_ROW_VERSION_AFTER, VersionRowAfterRun());

  StopMonitorTimer(SPINNER_TIMER);
  run_.versionShown = true;
  runState_ = RUN_STATE_IDLE;
  // The wait cursor ends before the closing layout, which may start the next
  // entry's run (and its own wait cursor).
  SetBusy(false);
  ApplyClosingLayout(failure);
  if (!failure && nothingLeft) ShowSuccessBox();
}

void CPXTUpgradeDlg::OnVersionRetryTimer() {
  StopMonitorTimer(VERSION_RETRY_TIMER);
  if (run_.versionShown) return;
  CheckVersionsAfterRun(true);
}

void CPXTUpgradeDlg::GiveUpVersionRead() {
  window_->SetText(IDC_STATUS, LoadText(169));
  ErrorBox(159);
  runState_ = RUN_STATE_IDLE;
  SetBusy(false);
  ApplyClosingLayout(true);
}

void CPXTUpgradeDlg::ShowSuccessBox() { window_->ShowMessageBox(RunSuccessBox(CurrentLanguage())); }

void CPXTUpgradeDlg::ApplyClosingLayout(bool failure) {
  if (failure) {
    window_->SetText(IDC_HINT, LoadText(192));
    window_->Enable(IDC_FINISH, false);
    window_->Show(IDC_FINISH, false);
    window_->Enable(IDC_CANCEL, true);
    window_->Show(IDC_CANCEL, true);
    window_->SetFocus(IDC_CANCEL);
    window_->Show(IDC_HINT, true);
    return;
  }
  if (remainingEntries_ > 0) {
    OnNext();
    return;
  }
  window_->SetText(IDC_HINT, LoadText(99));
  window_->Enable(IDC_FINISH, true);
  window_->Show(IDC_FINISH, true);
  window_->SetFocus(IDC_FINISH);
  window_->Show(IDC_CANCEL, false);
  window_->Show(IDC_HINT, true);
}

void CPXTUpgradeDlg::SpinnerTick(bool reset) {
  MonitorState& m = monitor_;
  if (reset) {
    m.typewriterText = " ";
    m.typewriterIndex = 0;
  }
  static const char* const kSpinner[] = {"--", "\\", "|", "/"};
  static const char kCursor[] = {'!', '\\', '!', '/'};
  const int step = m.spinnerCounter % 4;
  window_->SetText(IDC_SPINNER, kSpinner[step]);
  m.spinnerCounter = step == 3 ? 0 : step + 1;
  if (!m.animating) return;

  const std::string installing = LoadText(165);
  if (!m.typewriterText.empty()) m.typewriterText.pop_back();
  if (m.typewriterIndex < installing.size()) m.typewriterText += installing[m.typewriterIndex];
  ++m.typewriterIndex;
  m.typewriterText += kCursor[step];
  window_->SetText(IDC_STATUS, m.typewriterText);
  if (m.typewriterText.size() > installing.size()) m.typewriterText = " ";
  if (m.typewriterIndex > installing.size()) m.typewriterIndex = 0;
}

}  // namespace wizard
