// The run monitor's view: the session core's monitor follows the transfer and
// decides; the dialog shows its phase, progress and the terminal's PIN
// requests, animates the spinner, and at the end brings the wizard to its
// closing layout or on to the next package entry.
#include "builtin_messages.h"
#include "control_ids.h"
#include "run_texts.h"
#include "text_format.h"
#include "upgrade_dialog.h"

namespace wizard {

void CPXTUpgradeDlg::OnTimer(int timerId) {
  switch (timerId) {
    case POLL_TIMER:
    case VERSION_RETRY_TIMER: runMonitor_.OnTimer(timerId); break;
    case SPINNER_TIMER: SpinnerTick(false); break;
    default: break;
  }
}

void CPXTUpgradeDlg::ShowPrepare() {
  if (!window_->IsVisible(IDC_SPINNER)) window_->Show(IDC_SPINNER, true);
  window_->SetText(IDC_STATUS, LoadText(162));
}

void CPXTUpgradeDlg::ShowPinRequest(std::uint32_t hint) {
  if (!window_->IsVisible(IDC_SPINNER)) window_->Show(IDC_SPINNER, true);
  const std::string text = hint == UPG_ST_HINT_IDLE_SCREEN ? LoadText(185)
                           : hint == UPG_ST_HINT_WRONG_PIN ? LoadText(186)
                                                           : std::string();
  window_->SetText(IDC_STATUS, text + LoadText(184));
}

void CPXTUpgradeDlg::ShowUploadStarted() {
  window_->SetText(IDC_STATUS, LoadText(163));
  if (!window_->IsVisible(IDC_UPLOAD_TEXT)) {
    window_->Show(IDC_DOWNLOAD_TEXT, false);
    window_->Show(IDC_UPLOAD_TEXT, true);
  }
}

void CPXTUpgradeDlg::ShowUploadedBytes(std::uint32_t bytes) {
  window_->SetText(IDC_UPLOAD_TEXT, UploadText(TextLanguage(), bytes));
}

void CPXTUpgradeDlg::ShowDownloadStarted(std::uint32_t uploadedBytes) {
  window_->SetText(IDC_STATUS, LoadText(164));
  if (window_->IsVisible(IDC_UPLOAD_TEXT)) window_->SetText(IDC_UPLOAD_TEXT, UploadText(TextLanguage(), uploadedBytes));
  if (!window_->IsVisible(IDC_PROGRESS)) {
    window_->Show(IDC_PROGRESS, true);
    window_->Show(IDC_DOWNLOAD_TEXT, true);
  }
}

void CPXTUpgradeDlg::ShowDownloadPercent(int percent) {
  window_->SetText(IDC_DOWNLOAD_TEXT, DownloadText(TextLanguage(), static_cast<std::uint32_t>(percent)));
  window_->SetPosition(IDC_PROGRESS, percent);
}

void CPXTUpgradeDlg::ShowInstallationStarted() {
  window_->SetText(IDC_DOWNLOAD_TEXT, DownloadText(TextLanguage(), 100));
  window_->SetPosition(IDC_PROGRESS, 100);
  spinner_.animating = true;
}

void CPXTUpgradeDlg::ShowManifestationPercent(int percent) {
  window_->SetText(IDC_DOWNLOAD_TEXT, ManifestationText(TextLanguage(), percent));
  window_->SetPosition(IDC_PROGRESS, percent);
}

std::string CPXTUpgradeDlg::VersionLinePrefix(bool loader, bool dotted) const {
  return wizard::VersionLinePrefix(TextLanguage(), loader, dotted);
}

void CPXTUpgradeDlg::ShowTransferDone() {
  if (window_->IsVisible(IDC_PROGRESS)) window_->SetPosition(IDC_PROGRESS, 100);
  if (window_->IsVisible(IDC_DOWNLOAD_TEXT)) window_->SetText(IDC_DOWNLOAD_TEXT, ManifestationDoneText(TextLanguage()));
}

void CPXTUpgradeDlg::ShowRunEnded(const session::RunEnd& end) {
  OnTransferEnded();
  spinner_.animating = false;
  window_->SetText(IDC_HEADING, LoadText(172));
  window_->Show(IDC_SPINNER, false);
  window_->SetText(IDC_STATUS, LoadText(166));
  if (end.statusCode == 0 && end.remainingEntries > 0) {
    window_->Enable(IDC_CANCEL, false);
  } else {
    window_->Show(IDC_NEXT, false);
    window_->Enable(IDC_CANCEL, true);
  }
  if (end.statusCode != 0) {
    ShowRunFailure(end.statusCode);
  } else {
    runMonitor_.run().outcome = RunSuccessMessage(end);
  }
}

void CPXTUpgradeDlg::AfterRunEnded(const session::RunEnd& end) {
  if (end.remainingEntries > 0) pageIndex_ = PAGE_AFTER_RUN;
}

void CPXTUpgradeDlg::ShowRunFailure(std::uint32_t statusCode) {
  window_->Show(IDC_NEXT, false);
  window_->SetText(IDC_HINT, LoadText(100));
  window_->Show(IDC_HINT, true);
  if (statusCode >= 1 && statusCode <= 27) {
    ErrorBox(102 + static_cast<int>(statusCode));
  } else {
    window_->ShowMessageBox(RunAbortedBox(CurrentLanguage()));
  }
  runMonitor_.run().outcome = LoadText(168);
  window_->SetText(IDC_STATUS, runMonitor_.run().outcome);
}

std::string CPXTUpgradeDlg::RunSuccessMessage(const session::RunEnd& end) {
  // No configured file list runs beside the package, so the counts are the
  // package's alone.
  if (end.remainingEntries <= 0) return LoadText(167);
  window_->SetText(IDC_STEP_COUNTER, Printf("(%d/%d)", end.done + 1, end.total));
  return LoadText(187) + Printf(" %d/%d \n", end.done, end.total) + LoadText(189) + "\n" + LoadText(183);
}

void CPXTUpgradeDlg::ShowVersionRetry(int readsSoFar) {
  window_->StopTimer(SPINNER_TIMER);
  // The run's own read found nothing: its outcome waits for a later read.
  if (readsSoFar == 1) runMonitor_.run().savedMessage = runMonitor_.run().outcome;
}

void CPXTUpgradeDlg::ShowConclusion(const session::RunConclusion& c) {
  RunValues& run = runMonitor_.run();
  if (c.gaveUp) {
    window_->SetText(IDC_STATUS, LoadText(169));
    ErrorBox(159);
    SetBusy(false);
    ApplyClosingLayout(true);
    return;
  }
  // A dotted terminal names its versions in its product information.
  RefreshProductRow();
  if (!c.rowChanged) {  // no version after a failed transfer
    window_->StopTimer(SPINNER_TIMER);
    SetBusy(false);
    ApplyClosingLayout(true);
    return;
  }
  const bool nothingLeft = c.remainingEntries <= 0;
  std::string outcome;
  if (c.byArrival) {
    outcome = c.failure ? LoadText(168) : run.savedMessage;
  } else if (c.mismatch) {
    outcome = LoadText(168);
  } else if (c.onRetry && !c.failure && nothingLeft) {
    outcome = LoadText(167);
  } else {
    outcome = c.onRetry ? run.savedMessage : run.outcome;
  }
  if (c.failure && (c.mismatch || c.byArrival)) window_->SetText(IDC_HINT, LoadText(192));
  window_->SetText(IDC_STATUS, outcome + c.versionLine);
  window_->SetText(IDC_ROW_VERSION_AFTER, c.versionRow);
  if (!c.byArrival) window_->StopTimer(SPINNER_TIMER);
  // The wait cursor ends before the closing layout, which may start the next
  // entry's run (and its own wait cursor).
  SetBusy(false);
  ApplyClosingLayout(c.failure);
  if (!c.byArrival && !c.failure && nothingLeft) ShowSuccessBox();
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
  if (runMonitor_.remainingEntries() > 0) {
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
  SpinnerState& m = spinner_;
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
