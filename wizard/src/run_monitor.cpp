// The run monitor's view: the session core's monitor follows the transfer and
// decides; the run page shows its phase, progress and the terminal's PIN
// requests, animates the spinner, and at the end brings the wizard to its
// closing layout or on to the next package entry.
#include "run_page.h"

#include "builtin_messages.h"
#include "control_ids.h"
#include "run_texts.h"
#include "text_format.h"
#include "text_ids.h"

namespace wizard {

void RunPageController::ShowPrepare() {
  if (!window().IsVisible(IDC_SPINNER)) window().Show(IDC_SPINNER, true);
  window().SetText(IDC_STATUS, host_.LoadText(IDS_RUN_INITIALISING));
}

// The spinner is shown again when hidden, because a PIN request can arrive before the transfer
// starts.
void RunPageController::ShowPinRequest(std::uint32_t hint) {
  if (!window().IsVisible(IDC_SPINNER)) window().Show(IDC_SPINNER, true);
  // An idle-screen or wrong-PIN hint puts a line in front of the PIN request, and any other hint
  // shows the request alone.
  const std::string text = hint == UPG_ST_HINT_IDLE_SCREEN ? host_.LoadText(IDS_PIN_ADJUST_DISPLAY)
                           : hint == UPG_ST_HINT_WRONG_PIN ? host_.LoadText(IDS_PIN_WRONG)
                                                           : std::string();
  window().SetText(IDC_STATUS, text + host_.LoadText(IDS_PIN_REQUEST));
}

void RunPageController::ShowUploadStarted() {
  window().SetText(IDC_STATUS, host_.LoadText(IDS_RUN_UPLOADING));
  // The switch from download to upload text happens once, when the upload text is not yet visible.
  if (!window().IsVisible(IDC_UPLOAD_TEXT)) {
    window().Show(IDC_DOWNLOAD_TEXT, false);
    window().Show(IDC_UPLOAD_TEXT, true);
  }
}

void RunPageController::ShowUploadedBytes(std::uint32_t bytes) {
  ShowUploadText(bytes);
}

void RunPageController::ShowUploadText(std::uint32_t bytes) {
  // shownUploadBytes_ holds the last count written, so repeated reports of the same byte count do
  // not rewrite the text; resetting it forces the next write.
  if (shownUploadBytes_ == bytes) return;
  shownUploadBytes_ = bytes;
  window().SetText(IDC_UPLOAD_TEXT, UploadText(host_.TextLanguage(), bytes));
}

void RunPageController::ShowDownloadStarted(std::uint32_t uploadedBytes) {
  window().SetText(IDC_STATUS, host_.LoadText(IDS_RUN_DOWNLOADING));
  // The final upload count is written only when the upload text is showing, which happens only
  // when a backup ran.
  if (window().IsVisible(IDC_UPLOAD_TEXT)) ShowUploadText(uploadedBytes);
  if (!window().IsVisible(IDC_PROGRESS)) {
    window().Show(IDC_PROGRESS, true);
    window().Show(IDC_DOWNLOAD_TEXT, true);
  }
}

void RunPageController::ShowDownloadPercent(int percent) {
  window().SetText(IDC_DOWNLOAD_TEXT, DownloadText(host_.TextLanguage(), static_cast<std::uint32_t>(percent)));
  window().SetPosition(IDC_PROGRESS, percent);
}

void RunPageController::ShowInstallationStarted() {
  window().SetText(IDC_DOWNLOAD_TEXT, DownloadText(host_.TextLanguage(), 100));
  window().SetPosition(IDC_PROGRESS, 100);
  // From here each spinner tick also types out the installing text on the status line.
  spinner_.animating = true;
}

void RunPageController::ShowManifestationPercent(int percent) {
  window().SetText(IDC_DOWNLOAD_TEXT, ManifestationText(host_.TextLanguage(), percent));
  window().SetPosition(IDC_PROGRESS, percent);
}

std::string RunPageController::VersionLinePrefix(bool loader, bool dotted) const {
  return wizard::VersionLinePrefix(host_.TextLanguage(), loader, dotted);
}

void RunPageController::ShowTransferDone() {
  // Each control is touched only if visible, so a run that never reached download leaves them
  // hidden.
  if (window().IsVisible(IDC_PROGRESS)) window().SetPosition(IDC_PROGRESS, 100);
  if (window().IsVisible(IDC_DOWNLOAD_TEXT)) {
    window().SetText(IDC_DOWNLOAD_TEXT, ManifestationDoneText(host_.TextLanguage()));
  }
}

void RunPageController::ShowRunEnded(const session::RunEnd& end) {
  host_.TransferEnded();
  spinner_.animating = false;
  window().SetText(IDC_HEADING, host_.LoadText(IDS_HEADING_UPGRADE));
  window().Show(IDC_SPINNER, false);
  window().SetText(IDC_STATUS, host_.LoadText(IDS_RUN_PLEASE_WAIT));
  // A successful run with entries left keeps Next and disables Cancel. Every other end hides Next
  // and enables Cancel.
  if (end.statusCode == 0 && end.remainingEntries > 0) {
    window().Enable(IDC_CANCEL, false);
  } else {
    window().Show(IDC_NEXT, false);
    window().Enable(IDC_CANCEL, true);
  }
  if (end.statusCode != 0) {
    ShowRunFailure(end.statusCode);
  } else {
    // The success text is stored as the run's outcome, not shown; ShowConclusion decides later
    // what the status line says.
    monitor_.run().outcome = RunSuccessMessage(end);
  }
}

void RunPageController::AfterRunEnded(const session::RunEnd& end) {
  // With entries left, the page index moves to the after-run page; otherwise it stays.
  if (end.remainingEntries > 0) host_.SetPageIndex(PAGE_AFTER_RUN);
}

void RunPageController::ShowRunFailure(std::uint32_t statusCode) {
  window().Show(IDC_NEXT, false);
  window().SetText(IDC_HINT, host_.LoadText(IDS_HINT_CANCEL));
  window().Show(IDC_HINT, true);
  // Status codes 1 to kLastStatusWithText map to string ids by offset, so code 3 shows
  // IDS_STATUS_NONE + 3. Any other code shows the aborted box.
  if (statusCode >= 1 && statusCode <= kLastStatusWithText) {
    host_.ErrorBox(IDS_STATUS_NONE + static_cast<int>(statusCode));
  } else {
    window().ShowMessageBox(RunAbortedBox(host_.CurrentLanguage()));
  }
  // The failed text becomes the outcome and is also shown at once.
  monitor_.run().outcome = host_.LoadText(IDS_RUN_FAILED);
  window().SetText(IDC_STATUS, monitor_.run().outcome);
}

std::string RunPageController::RunSuccessMessage(const session::RunEnd& end) {
  // No configured file list runs beside the package, so the counts are the
  // package's alone.
  if (end.remainingEntries <= 0) return host_.LoadText(IDS_RUN_SUCCESSFUL);
  // The counter names the next part: with done 1 and total 3 it shows "(2/3)", and the message
  // reads "1/3".
  window().SetText(IDC_STEP_COUNTER, Printf("(%d/%d)", end.done + 1, end.total));
  return host_.LoadText(IDS_RUN_PART) + Printf(" %d/%d \n", end.done, end.total) + host_.LoadText(IDS_RUN_PART_DONE) +
         "\n" + host_.LoadText(IDS_HINT_NEXT);
}

void RunPageController::ShowVersionRetry(int readsSoFar) {
  // The spinner stops while the version read is retried.
  window().StopTimer(SPINNER_TIMER);
  // The run's own read found nothing: its outcome waits for a later read.
  if (readsSoFar == 1) monitor_.run().savedMessage = monitor_.run().outcome;
}

void RunPageController::ShowConclusion(const session::RunConclusion& c) {
  RunValues& run = monitor_.run();
  // When the read gave up, the closing layout is the failure one, whatever the transfer did.
  if (c.gaveUp) {
    window().SetText(IDC_STATUS, host_.LoadText(IDS_RUN_NOT_CONFIRMED));
    host_.ErrorBox(IDS_ERROR_NO_FIRMWARE_VERSION);
    host_.SetBusy(false);
    ApplyClosingLayout(true);
    return;
  }
  // A dotted terminal names its versions in its product information.
  host_.RefreshProductRow();
  // A row that did not change also ends in the failure layout, without an outcome line.
  if (!c.rowChanged) {  // no version after a failed transfer
    window().StopTimer(SPINNER_TIMER);
    host_.SetBusy(false);
    ApplyClosingLayout(true);
    return;
  }
  const bool nothingLeft = c.remainingEntries <= 0;
  std::string outcome;
  // Picks the outcome. An arrival result shows the failed text or the saved message, and a
  // mismatch shows the failed text. A successful retry with nothing left shows plain success.
  // Otherwise the saved message shows on a retry, or the stored outcome on the first read.
  if (c.byArrival) {
    outcome = c.failure ? host_.LoadText(IDS_RUN_FAILED) : run.savedMessage;
  } else if (c.mismatch) {
    outcome = host_.LoadText(IDS_RUN_FAILED);
  } else if (c.onRetry && !c.failure && nothingLeft) {
    outcome = host_.LoadText(IDS_RUN_SUCCESSFUL);
  } else {
    outcome = c.onRetry ? run.savedMessage : run.outcome;
  }
  // The cancel-or-exit hint is set here only for mismatch or arrival failures; ApplyClosingLayout
  // sets it for every failure anyway.
  if (c.failure && (c.mismatch || c.byArrival)) window().SetText(IDC_HINT, host_.LoadText(IDS_HINT_CANCEL_EXIT));
  window().SetText(IDC_STATUS, outcome + c.versionLine);
  window().SetText(IDC_ROW_VERSION_AFTER, c.versionRow);
  // An arrival result leaves the spinner timer running.
  if (!c.byArrival) window().StopTimer(SPINNER_TIMER);
  // The wait cursor ends before the closing layout, which may start the next
  // entry's run (and its own wait cursor).
  host_.SetBusy(false);
  ApplyClosingLayout(c.failure);
  // The success box shows only after the closing layout, and only when no entries remain and the
  // result did not come by arrival.
  if (!c.byArrival && !c.failure && nothingLeft) window().ShowMessageBox(RunSuccessBox(host_.CurrentLanguage()));
}

void RunPageController::ApplyClosingLayout(bool failure) {
  if (failure) {
    window().SetText(IDC_HINT, host_.LoadText(IDS_HINT_CANCEL_EXIT));
    window().Enable(IDC_FINISH, false);
    window().Show(IDC_FINISH, false);
    window().Enable(IDC_CANCEL, true);
    window().Show(IDC_CANCEL, true);
    window().SetFocus(IDC_CANCEL);
    window().Show(IDC_HINT, true);
    return;
  }
  // On success with entries left, host_.Next() takes over, and the buttons and hint are left as
  // they are.
  if (monitor_.remainingEntries() > 0) {
    host_.Next();
    return;
  }
  window().SetText(IDC_HINT, host_.LoadText(IDS_HINT_FINISH));
  window().Enable(IDC_FINISH, true);
  window().Show(IDC_FINISH, true);
  window().SetFocus(IDC_FINISH);
  window().Show(IDC_CANCEL, false);
  window().Show(IDC_HINT, true);
}

// Each tick draws the next spinner frame, cycling the counter 0, 1, 2, 3, 0. During installation
// it also types the installing text one character per tick, ending in a cursor character.
void RunPageController::SpinnerTick(bool reset) {
  SpinnerState& m = spinner_;
  if (reset) {
    m.typewriterText = " ";
    m.typewriterIndex = 0;
  }
  static const char* const kSpinner[] = {"--", "\\", "|", "/"};
  static const char kCursor[] = {'!', '\\', '!', '/'};
  const int step = m.spinnerCounter % 4;
  window().SetText(IDC_SPINNER, kSpinner[step]);
  m.spinnerCounter = step == 3 ? 0 : step + 1;
  if (!m.animating) return;

  const std::string installing = host_.LoadText(IDS_RUN_INSTALLING);
  // The last character, the cursor or the reset space, is removed before the next letter goes on.
  // For a text "Abc" the ticks show "A!", "Ab\", "Abc!". The length then exceeds 3, so the text
  // resets to a space, and the next tick shows only a cursor and sets the index back to 0.
  if (!m.typewriterText.empty()) m.typewriterText.pop_back();
  if (m.typewriterIndex < installing.size()) m.typewriterText += installing[m.typewriterIndex];
  ++m.typewriterIndex;
  m.typewriterText += kCursor[step];
  window().SetText(IDC_STATUS, m.typewriterText);
  if (m.typewriterText.size() > installing.size()) m.typewriterText = " ";
  if (m.typewriterIndex > installing.size()) m.typewriterIndex = 0;
}

}  // namespace wizard
