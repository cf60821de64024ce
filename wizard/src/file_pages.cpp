// The package and backup pages: choosing the files, and Next on each page.
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "builtin_messages.h"
#include "control_ids.h"
#include "package/image_versions.h"
#include "package/chain_checks.h"
#include "text_format.h"
#include "upgrade_dialog.h"

namespace wizard {

namespace {

using platform::ui::FileDialogSpec;

// The file name part of a path, as the information row shows it.
std::string FileNamePart(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX] = {};
  return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// The common file dialog for a file of one extension (and any file).
FileDialogSpec FileDialog(bool save, const char* extension, const char* description) {
  FileDialogSpec params;
  params.save = save;
  params.defaultExtension = extension;
  params.initialName = std::string("*.") + extension;
  params.filter = std::string(description) + " (*." + extension + ") |*." + extension + "|All Files (*.*) |*.*||";
  params.hideReadOnly = true;
  return params;
}

FileDialogSpec PackageDialog() {
  FileDialogSpec params = FileDialog(false, "ppu", "PPU Files");
  params.fileMustExist = true;
  params.startDirectory = CurrentDirectory();
  return params;
}

FileDialogSpec BackupDialog() {
  FileDialogSpec params = FileDialog(true, "bak", "PPU Backup Files");
  params.noOverwritePrompt = true;
  return params;
}

}  // namespace

void CPXTUpgradeDlg::OnSearch() {
  if (pageIndex_ == PAGE_PACKAGE) {
    const std::optional<std::string> path = window_->ShowFileDialog(PackageDialog());
    if (!path || path->empty()) return;
    // Adding a new file clears the package firmware value left from an earlier package.
    package_.values.packageFirmwareBcd = 0;
    const int item = window_->AddItem(IDC_PACKAGE_LIST, *path);
    window_->SelectItem(IDC_PACKAGE_LIST, item);
    packagePath_ = *path;
    window_->SetText(IDC_ROW_FILE, FileNamePart(*path));
  } else if (pageIndex_ == PAGE_BACKUP) {
    // The current directory is taken before the save dialog and set back afterwards, so it is the
    // same after the dialog as before it; PackageDialog starts in it.
    const std::string before = CurrentDirectory();
    const std::optional<std::string> path = window_->ShowFileDialog(BackupDialog());
    if (!path || path->empty()) return;
    const int item = window_->AddItem(IDC_BACKUP_LIST, *path);
    window_->SelectItem(IDC_BACKUP_LIST, item);
    backupPath_ = *path;
    if (!before.empty() && ::chdir(before.c_str()) != 0) {
      // The directory went away while the dialog was open; nothing relies on it.
    }
  }
}

void CPXTUpgradeDlg::OnPackageListChanged() {
  const int item = window_->SelectedItem(IDC_PACKAGE_LIST);
  if (item < 0) return;
  window_->SelectItem(IDC_PACKAGE_LIST, item);
  packagePath_ = window_->ItemText(IDC_PACKAGE_LIST, item);
  window_->SetText(IDC_ROW_FILE, FileNamePart(packagePath_));
}

void CPXTUpgradeDlg::OnBackupListChanged() {
  const int item = window_->SelectedItem(IDC_BACKUP_LIST);
  if (item < 0) return;
  window_->SelectItem(IDC_BACKUP_LIST, item);
  backupPath_ = window_->ItemText(IDC_BACKUP_LIST, item);
}

void CPXTUpgradeDlg::OnBackupCheck() {
  // Any state other than unchecked counts as ticked.
  const bool ticked = window_->Check(IDC_BACKUP_CHECK) != platform::ui::kUnchecked;
  window_->Show(IDC_BACKUP_LIST, ticked);
  window_->Show(IDC_SEARCH, ticked);
  // Unticking forgets the backup path, so NextOnBackupPage then goes on without one.
  if (!ticked) {
    backupPath_.clear();
    return;
  }
  // Ticking the box again takes the list's selected item, if there is one, as the backup path.
  const int item = window_->SelectedItem(IDC_BACKUP_LIST);
  if (item >= 0) {
    window_->SelectItem(IDC_BACKUP_LIST, item);
    backupPath_ = window_->ItemText(IDC_BACKUP_LIST, item);
  }
}

void CPXTUpgradeDlg::NextOnPackagePage() {
  const int item = window_->SelectedItem(IDC_PACKAGE_LIST);
  if (item >= 0) {
    packagePath_ = window_->ItemText(IDC_PACKAGE_LIST, item);
    window_->SetText(IDC_ROW_FILE, FileNamePart(packagePath_));
  }
  // An item selected in the list wins over a path set earlier. The user is stopped on this page
  // only when neither gives a path.
  if (packagePath_.empty()) {
    window_->ShowMessageBox({LoadText(160), "VOXA Firmware-Upgrade", platform::ui::MessageIcon::Error,
                             platform::ui::MessageButtons::Ok, false});
    ShowPage(PAGE_PACKAGE);
    return;
  }
  if (!package_.Open(packagePath_)) {
    ErrorBox(160);
    ShowPage(PAGE_PACKAGE);
    return;
  }
  // CheckProduct compares the terminal against the package's catalog and is given the address of
  // deviceTypeCode so it can write it. A nonzero result keeps the user on the package page.
  if (CheckProduct(terminal_.partnerBrand, terminal_.dottedTerminal, terminal_.manufacturerData.data(),
                   package_.Record()->catalog, &terminal_.deviceTypeCode) != 0) {
    window_->ShowMessageBox(ProductMessageBox(CurrentLanguage()));
    ShowPage(PAGE_PACKAGE);
    return;
  }
  // The run count and the remaining entries are zeroed before the cursor is reset, so a package
  // without entries leaves both at zero.
  package_.packageRunCount = 0;
  runMonitor_.SetRemainingEntries(0);
  PackageEntry* first = package_.ResetCursor();
  if (first == nullptr) return;  // nothing to transfer: Next stays disabled
  package_.currentEntry = first;
  package_.packageRunCount = static_cast<int>(package_.EntryCount());
  // On failure ReadFirstEntryVersions shows an error and clears currentEntry.
  ReadFirstEntryVersions();
  SetStepCounter(1, package_.packageRunCount);
  pageIndex_ = PAGE_BACKUP;
  ShowPage(PAGE_BACKUP);
}

void CPXTUpgradeDlg::ReadFirstEntryVersions() {
  const PackageEntry& entry = *package_.currentEntry;
  std::uint32_t result = 0;
  // Dotted terminals take the build number and value list from a PPU image header when the first
  // word shows one. Other terminals take BCD firmware and loader versions from the entry.
  if (terminal_.dottedTerminal) {
    std::uint32_t word = 0;
    result = ReadHeaderWord(entry.data, entry.size, &word);
    // Without a PPU header, result stays 0 and the package values are left as they were.
    if (result == 0 && HasPpuHeader(word)) {
      ImageHeader header;
      result = ReadImageHeader(entry.data, entry.size, word, &header);
      if (result == 0) {
        package_.values.packageBuildNumber = header.buildNumber;
        std::copy(std::begin(header.values), std::end(header.values), package_.values.valueList.begin());
      }
    }
  } else {
    std::uint16_t productId = 0;
    result = ReadImageVersions(&entry, &package_.values.packageFirmwareBcd, &package_.values.packageLoaderBcd,
                               &productId, nullptr);
  }
  if (result != 0) {
    ErrorBox(160, platform::ui::MessageButtons::OkCancel);
    package_.currentEntry = nullptr;
  }
}

void CPXTUpgradeDlg::NextOnBackupPage() {
  // Next goes on to the run page when no backup is asked for or when a backup path is set; a
  // ticked box with no path keeps the user here.
  if (window_->Check(IDC_BACKUP_CHECK) == platform::ui::kUnchecked || !backupPath_.empty()) {
    pageIndex_ = PAGE_RUN;
    ShowPage(PAGE_RUN);
    return;
  }
  ErrorBox(161);
  ShowPage(PAGE_BACKUP);
}

void CPXTUpgradeDlg::NextAfterRun() {
  ShowPage(PAGE_AFTER_RUN);
  // The after-run page is shown first, and then the next-entry page becomes the current one.
  pageIndex_ = PAGE_NEXT_ENTRY;
  ShowPage(PAGE_NEXT_ENTRY);
  const PackageValues& v = package_.values;
  if (terminal_.dottedTerminal || v.packageFirmwareBcd == 0xFFFF) return;
  // The step counts the entries done so far plus one: with 3 entries and 2 remaining, it shows
  // step 2 of 3.
  SetStepCounter(package_.packageRunCount - runMonitor_.remainingEntries() + 1, package_.packageRunCount);
  window_->SetText(IDC_ROW_FILE, FileNamePart(packagePath_));
  // A zero firmware value marks the entry as loader-only and shows only the loader version.
  // Otherwise the firmware version is shown, followed by the loader version when that is nonzero.
  if (v.packageFirmwareBcd != 0) {
    std::string text = BcdText("V", v.packageFirmwareBcd);
    if (v.packageLoaderBcd != 0) text += BcdText("+ Loader V", v.packageLoaderBcd);
    package_.values.loaderOnlyEntry = false;
    window_->SetText(IDC_ROW_PACKAGE_VERSION, text);
  } else {
    package_.values.loaderOnlyEntry = true;
    window_->SetText(IDC_ROW_PACKAGE_VERSION, BcdText("Loader V", v.packageLoaderBcd));
  }
}

}  // namespace wizard
