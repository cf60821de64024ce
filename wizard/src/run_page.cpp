/*
 * Builds the run page controller and handles its page entries. The constructor gives the monitor
 * the session's reader, terminal, package and loader, the controller's own timers, and the
 * controller itself to show what the monitor reports. Show starts the check chain for the entry
 * under the package cursor. ShowAfterRun clears the run's texts and carries the after-version into
 * the before row. NextAfterRun moves on to the next-entry page and fills in that entry's rows.
 * Poll and version-retry timers and device events go to the monitor, and the spinner timer
 * animates the page.
 */
#include "run_page.h"

#include "control_ids.h"
#include "file_dialogs.h"
#include "text_format.h"
#include "text_ids.h"

namespace wizard {

RunPageController::RunPageController(WizardHost& host, WizardSession& session)
    : host_(host),
      session_(session),
      timers_(host),
      monitor_(session.reader, timers_, *this, session.terminal, session.package, session.loader) {}

void RunPageController::InitControls() {
  platform::ui::Window& window = host_.window();
  window.SetText(IDC_STATUS, "");
  window.Show(IDC_UPLOAD_TEXT, false);
  window.SetText(IDC_DOWNLOAD_TEXT, "");
  window.Show(IDC_DOWNLOAD_TEXT, false);
  window.SetText(IDC_SPINNER, "");
  window.Show(IDC_SPINNER, false);
  window.SetRange(IDC_PROGRESS, 0, 100);
  window.SetPosition(IDC_PROGRESS, 0);
  window.SetFont(IDC_STATUS, {"Arial", 12, 400});
}

void RunPageController::Show() {
  platform::ui::Window& window = host_.window();
  window.SetText(IDC_HEADING, host_.LoadText(IDS_HEADING_RUNNING));
  // The run state is set to running before the cursor is checked, and a null entry starts no
  // chain.
  monitor_.SetRunState(RUN_STATE_RUNNING);
  PackageEntry* entry = session_.package.CursorEntry();
  if (entry == nullptr) return;
  entryName_ = entry->name;
  window.SetText(IDC_ROW_FILE, entryName_);
  // EntryText also refreshes the package's version values before RunUpgradeChain receives the
  // entry.
  window.SetText(IDC_ROW_PACKAGE_VERSION, session_.package.EntryText(*entry));
  RunUpgradeChain(entry);
}

void RunPageController::ShowAfterRun() {
  platform::ui::Window& window = host_.window();
  window.SetText(IDC_HEADING, "");
  window.SetText(IDC_ROW_FILE, "");
  window.SetText(IDC_STATUS, "");
  window.SetText(IDC_UPLOAD_TEXT, "");
  shownUploadBytes_.reset();
  window.SetText(IDC_DOWNLOAD_TEXT, "");
  // Only a non-empty after-version replaces the before row, so a run without one keeps the earlier
  // before-version.
  if (!window.Text(IDC_ROW_VERSION_AFTER).empty()) {
    window.SetText(IDC_ROW_VERSION_BEFORE, window.Text(IDC_ROW_VERSION_AFTER));
  }
  window.SetText(IDC_ROW_VERSION_AFTER, "");
  window.SetText(IDC_SPINNER, "");
  window.Show(IDC_CANCEL, true);
  window.Enable(IDC_CANCEL, false);
  window.Show(IDC_NEXT, true);
  window.Show(IDC_HINT, false);
  window.Show(IDC_FINISH, false);
  window.Enable(IDC_FINISH, false);
  window.SetPosition(IDC_PROGRESS, 0);
}

void RunPageController::NextAfterRun() {
  host_.ShowPage(PAGE_AFTER_RUN);
  host_.GoToPage(PAGE_NEXT_ENTRY);
  const PackageSession& package = session_.package;
  const PackageValues& v = package.values;
  // In these two cases the page changes but the rows and counter are left as they are.
  if (session_.terminal.dottedTerminal || v.packageFirmwareBcd == 0xFFFF) return;
  // The counter counts the entry being prepared: with 3 runs and 2 entries remaining it shows 2 of
  // 3.
  host_.SetStepCounter(package.packageRunCount - monitor_.remainingEntries() + 1, package.packageRunCount);
  platform::ui::Window& window = host_.window();
  window.SetText(IDC_ROW_FILE, FileNamePart(entryName_));
  // A firmware BCD of zero marks the entry as loader-only, and the row then shows the loader
  // version alone.
  if (v.packageFirmwareBcd != 0) {
    std::string text = BcdText("V", v.packageFirmwareBcd);
    if (v.packageLoaderBcd != 0) text += BcdText("+ Loader V", v.packageLoaderBcd);
    session_.package.values.loaderOnlyEntry = false;
    window.SetText(IDC_ROW_PACKAGE_VERSION, text);
  } else {
    session_.package.values.loaderOnlyEntry = true;
    window.SetText(IDC_ROW_PACKAGE_VERSION, BcdText("Loader V", v.packageLoaderBcd));
  }
}

void RunPageController::OnTimer(int timerId) {
  switch (timerId) {
    case POLL_TIMER:
    case VERSION_RETRY_TIMER: monitor_.OnTimer(timerId); break;
    case SPINNER_TIMER: SpinnerTick(false); break;
    default: break;
  }
}

bool RunPageController::ListFollowsDeviceChanges() const {
  // Device changes are followed until the run finishes, and after that only if installation had
  // started.
  return monitor_.runState() != RUN_STATE_FINISHED || monitor_.run().installationStarted;
}

void RunPageController::OnDeviceChange(std::uint32_t event, const std::string& path, const void* record) {
  monitor_.OnDeviceChange(event, path, record);
}

}  // namespace wizard
