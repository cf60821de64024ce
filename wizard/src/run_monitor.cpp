// The run monitor's view: the session core's monitor follows the transfer and
// decides; the run page shows its phase, progress and the terminal's PIN
// requests, animates the spinner, and at the end brings the wizard to its
// closing layout or on to the next package entry.
#include "run_page.h"

#include "builtin_messages.h"
#include "control_ids.h"
#include "run_texts.h"
#include "text_format.h"

namespace wizard {

void RunPageController::ShowPrepare() {
  if (!host_.window().IsVisible(IDC_SPINNER)) host_.window().Show(IDC_SPINNER, true);
  host_.window().SetText(IDC_STATUS, host_.LoadText(162));
}

void RunPageController::ShowPinRequest(std::uint32_t hint) {
  if (!host_.window().IsVisible(IDC_SPINNER)) host_.window().Show(IDC_SPINNER, true);
  const std::string text = hint == UPG_ST_HINT_IDLE_SCREEN ? host_.LoadText(185)
                           : hint == UPG_ST_HINT_WRONG_PIN ? host_.LoadText(186)
                                                           : std::string();
  host_.window().SetText(IDC_STATUS, text + host_.LoadText(184));
}

void RunPageController::ShowUploadStarted() {
  host_.window().SetText(IDC_STATUS, host_.LoadText(163));
  if (!host_.window().IsVisible(IDC_UPLOAD_TEXT)) {
    host_.window().Show(IDC_DOWNLOAD_TEXT, false);
    host_.window().Show(IDC_UPLOAD_TEXT, true);
  }
}

void RunPageController::ShowUploadedBytes(std::uint32_t bytes) {
  host_.window().SetText(IDC_UPLOAD_TEXT, UploadText(host_.TextLanguage(), bytes));
}

void RunPageController::ShowDownloadStarted(std::uint32_t uploadedBytes) {
  host_.window().SetText(IDC_STATUS, host_.LoadText(164));
  if (host_.window().IsVisible(IDC_UPLOAD_TEXT)) host_.window().SetText(IDC_UPLOAD_TEXT, UploadText(host_.TextLanguage(), uploadedBytes));
  if (!host_.window().IsVisible(IDC_PROGRESS)) {
    host_.window().Show(IDC_PROGRESS, true);
    host_.window().Show(IDC_DOWNLOAD_TEXT, true);
  }
}

void RunPageController::ShowDownloadPercent(int percent) {
  host_.window().SetText(IDC_DOWNLOAD_TEXT, DownloadText(host_.TextLanguage(), static_cast<std::uint32_t>(percent)));
  host_.window().SetPosition(IDC_PROGRESS, percent);
}

void RunPageController::ShowInstallationStarted() {
  host_.window().SetText(IDC_DOWNLOAD_TEXT, DownloadText(host_.TextLanguage(), 100));
  host_.window().SetPosition(IDC_PROGRESS, 100);
  spinner_.animating = true;
}

void RunPageController::ShowManifestationPercent(int percent) {
  host_.window().SetText(IDC_DOWNLOAD_TEXT, ManifestationText(host_.TextLanguage(), percent));
  host_.window().SetPosition(IDC_PROGRESS, percent);
}

std::string RunPageController::VersionLinePrefix(bool loader, bool dotted) const {
  return wizard::VersionLinePrefix(host_.TextLanguage(), loader, dotted);
}

void RunPageController::ShowTransferDone() {
  if (host_.window().IsVisible(IDC_PROGRESS)) host_.window().SetPosition(IDC_PROGRESS, 100);
  if (host_.window().IsVisible(IDC_DOWNLOAD_TEXT)) host_.window().SetText(IDC_DOWNLOAD_TEXT, ManifestationDoneText(host_.TextLanguage()));
}

void RunPageController::ShowRunEnded(const session::RunEnd& end) {
  host_.TransferEnded();
  spinner_.animating = false;
  host_.window().SetText(IDC_HEADING, host_.LoadText(172));
  host_.window().Show(IDC_SPINNER, false);
  host_.window().SetText(IDC_STATUS, host_.LoadText(166));
  if (end.statusCode == 0 && end.remainingEntries > 0) {
    host_.window().Enable(IDC_CANCEL, false);
  } else {
    host_.window().Show(IDC_NEXT, false);
    host_.window().Enable(IDC_CANCEL, true);
  }
  if (end.statusCode != 0) {
    ShowRunFailure(end.statusCode);
  } else {
    monitor_.run().outcome = RunSuccessMessage(end);
  }
}

void RunPageController::AfterRunEnded(const session::RunEnd& end) {
  if (end.remainingEntries > 0) host_.SetPageIndex(PAGE_AFTER_RUN);
}

void RunPageController::ShowRunFailure(std::uint32_t statusCode) {
  host_.window().Show(IDC_NEXT, false);
  host_.window().SetText(IDC_HINT, host_.LoadText(100));
  host_.window().Show(IDC_HINT, true);
  if (statusCode >= 1 && statusCode <= 27) {
    host_.ErrorBox(102 + static_cast<int>(statusCode));
  } else {
    host_.window().ShowMessageBox(RunAbortedBox(host_.CurrentLanguage()));
  }
  monitor_.run().outcome = host_.LoadText(168);
  host_.window().SetText(IDC_STATUS, monitor_.run().outcome);
}

std::string RunPageController::RunSuccessMessage(const session::RunEnd& end) {
  // No configured file list runs beside the package, so the counts are the
  // package's alone.
  if (end.remainingEntries <= 0) return host_.LoadText(167);
  host_.window().SetText(IDC_STEP_COUNTER, Printf("(%d/%d)", end.done + 1, end.total));
  return host_.LoadText(187) + Printf(" %d/%d \n", end.done, end.total) + host_.LoadText(189) + "\n" + host_.LoadText(183);
}

void RunPageController::ShowVersionRetry(int readsSoFar) {
  host_.window().StopTimer(SPINNER_TIMER);
  // The run's own read found nothing: its outcome waits for a later read.
  if (readsSoFar == 1) monitor_.run().savedMessage = monitor_.run().outcome;
}

void RunPageController::ShowConclusion(const session::RunConclusion& c) {
  RunValues& run = monitor_.run();
  if (c.gaveUp) {
    host_.window().SetText(IDC_STATUS, host_.LoadText(169));
    host_.ErrorBox(159);
    host_.SetBusy(false);
    ApplyClosingLayout(true);
    return;
  }
  // A dotted terminal names its versions in its product information.
  host_.RefreshProductRow();
  if (!c.rowChanged) {  // no version after a failed transfer
    host_.window().StopTimer(SPINNER_TIMER);
    host_.SetBusy(false);
    ApplyClosingLayout(true);
    return;
  }
  const bool nothingLeft = c.remainingEntries <= 0;
  std::string outcome;
  if (c.byArrival) {
    outcome = c.failure ? host_.LoadText(168) : run.savedMessage;
  } else if (c.mismatch) {
    outcome = host_.LoadText(168);
  } else if (c.onRetry && !c.failure && nothingLeft) {
    outcome = host_.LoadText(167);
  } else {
    outcome = c.onRetry ? run.savedMessage : run.outcome;
  }
  if (c.failure && (c.mismatch || c.byArrival)) host_.window().SetText(IDC_HINT, host_.LoadText(192));
  host_.window().SetText(IDC_STATUS, outcome + c.versionLine);
  host_.window().SetText(IDC_ROW_VERSION_AFTER, c.versionRow);
  if (!c.byArrival) host_.window().StopTimer(SPINNER_TIMER);
  // The wait cursor ends before the closing layout, which may start the next
  // entry's run (and its own wait cursor).
  host_.SetBusy(false);
  ApplyClosingLayout(c.failure);
  if (!c.byArrival && !c.failure && nothingLeft) host_.window().ShowMessageBox(RunSuccessBox(host_.CurrentLanguage()));
}

void RunPageController::ApplyClosingLayout(bool failure) {
  if (failure) {
    host_.window().SetText(IDC_HINT, host_.LoadText(192));
    host_.window().Enable(IDC_FINISH, false);
    host_.window().Show(IDC_FINISH, false);
    host_.window().Enable(IDC_CANCEL, true);
    host_.window().Show(IDC_CANCEL, true);
    host_.window().SetFocus(IDC_CANCEL);
    host_.window().Show(IDC_HINT, true);
    return;
  }
  if (monitor_.remainingEntries() > 0) {
    host_.Next();
    return;
  }
  host_.window().SetText(IDC_HINT, host_.LoadText(99));
  host_.window().Enable(IDC_FINISH, true);
  host_.window().Show(IDC_FINISH, true);
  host_.window().SetFocus(IDC_FINISH);
  host_.window().Show(IDC_CANCEL, false);
  host_.window().Show(IDC_HINT, true);
}

void RunPageController::SpinnerTick(bool reset) {
  SpinnerState& m = spinner_;
  if (reset) {
    m.typewriterText = " ";
    m.typewriterIndex = 0;
  }
  static const char* const kSpinner[] = {"--", "\\", "|", "/"};
  static const char kCursor[] = {'!', '\\', '!', '/'};
  const int step = m.spinnerCounter % 4;
  host_.window().SetText(IDC_SPINNER, kSpinner[step]);
  m.spinnerCounter = step == 3 ? 0 : step + 1;
  if (!m.animating) return;

  const std::string installing = host_.LoadText(165);
  if (!m.typewriterText.empty()) m.typewriterText.pop_back();
  if (m.typewriterIndex < installing.size()) m.typewriterText += installing[m.typewriterIndex];
  ++m.typewriterIndex;
  m.typewriterText += kCursor[step];
  host_.window().SetText(IDC_STATUS, m.typewriterText);
  if (m.typewriterText.size() > installing.size()) m.typewriterText = " ";
  if (m.typewriterIndex > installing.size()) m.typewriterIndex = 0;
}

}  // namespace wizard
