/*
 * Decides whether the terminal's firmware may be backed up before the run, and to which file. Show
 * reads the terminal's attributes: with the upload bit set, it offers the backup box and list;
 * otherwise it clears the path and goes straight to the run page. path_ is set from the file
 * dialog or the list selection and is cleared whenever the box is unticked. Next goes on only when
 * the box is clear or a path is set.
 */
#include "backup_page.h"

#include <unistd.h>

#include <utility>

#include "control_ids.h"
#include "file_dialogs.h"
#include "text_ids.h"

namespace wizard {

void BackupPageController::ShowForNextEntry() {
  platform::ui::Window& window = host_.window();
  window.SetText(IDC_HEADING, "");
  window.Enable(IDC_NEXT, true);
  host_.SetPageIndex(PAGE_BACKUP);
  Show();
}

void BackupPageController::Show() {
  platform::ui::Window& window = host_.window();
  TerminalValues& terminal = session_.terminal;
  host_.SetBusy(true);
  std::uint32_t attributes = 0;
  // Without getAttributes the value stays 0, so the page is skipped.
  if (host_.environment().library.getAttributes) {
    session_.reader.Attributes(terminal.deviceId, &attributes);
  }
  host_.SetBusy(false);
  // Only the 2 bit counts: attributes 3 gives 2 and backup is offered, while 1 gives 0.
  terminal.uploadCapability = attributes & 2u;
  if (terminal.uploadCapability != 0) {
    window.SetText(IDC_HEADING, host_.LoadText(IDS_HEADING_BACKUP));
    window.Show(IDC_BACKUP_CHECK, true);
    const bool ticked = window.Check(IDC_BACKUP_CHECK) != platform::ui::kUnchecked;
    window.Show(IDC_BACKUP_LIST, ticked);
    window.Show(IDC_SEARCH, ticked);
    if (!ticked) path_.clear();
    window.Enable(IDC_NEXT, true);
    return;
  }
  // Nothing to choose: the run starts at once.
  path_.clear();
  window.Enable(IDC_NEXT, true);
  host_.ShowPage(PAGE_RUN);
}

void BackupPageController::OnSearch() {
  platform::ui::Window& window = host_.window();
  // The working directory is saved here and restored below, once the dialog has returned.
  const std::string before = CurrentDirectory();
  const std::optional<std::string> path = window.ShowFileDialog(BackupDialog());
  if (!path || path->empty()) return;
  const int item = window.AddItem(IDC_BACKUP_LIST, *path);
  window.SelectItem(IDC_BACKUP_LIST, item);
  path_ = *path;
  if (!before.empty() && ::chdir(before.c_str()) != 0) {
    // The directory went away while the dialog was open; nothing relies on it.
  }
}

void BackupPageController::OnListChanged() {
  if (std::optional<std::string> path = TakeSelectedItem(host_.window(), IDC_BACKUP_LIST)) path_ = std::move(*path);
}

void BackupPageController::OnCheck() {
  platform::ui::Window& window = host_.window();
  const bool ticked = window.Check(IDC_BACKUP_CHECK) != platform::ui::kUnchecked;
  window.Show(IDC_BACKUP_LIST, ticked);
  window.Show(IDC_SEARCH, ticked);
  if (!ticked) {
    path_.clear();
    return;
  }
  OnListChanged();
}

void BackupPageController::Next() {
  if (host_.window().Check(IDC_BACKUP_CHECK) == platform::ui::kUnchecked || !path_.empty()) {
    host_.GoToPage(PAGE_RUN);
    return;
  }
  host_.ErrorBox(IDS_CHOOSE_UPLOAD_FILE);
  host_.ShowPage(PAGE_BACKUP);
}

}  // namespace wizard
