/*
 * Runs the package page for a host window and a shared session. Init empties the package list and
 * checks the configured names against it, and Show applies the model rule. OnSearch and
 * OnListChanged keep path_ in step with the list's chosen file. Next opens the chosen package,
 * checks it against the terminal, sets the cursor to the first entry, reads that entry's versions
 * and moves to the backup page. Each failure before the cursor is set stops on the package page.
 */
#include "package_page.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "builtin_messages.h"
#include "control_ids.h"
#include "file_dialogs.h"
#include "package/image_versions.h"
#include "platform/text/letter_case.h"
#include "text_ids.h"

namespace wizard {

void PackagePageController::Init() {
  host_.window().ClearItems(IDC_PACKAGE_LIST);
  path_.clear();
  ReadConfiguration();
}

void PackagePageController::ReadConfiguration() {
  configuredNames_ = {};
  std::string text;
  // A missing, unreadable or invalid configuration file ends the check without a message.
  if (ReadConfigFile(host_.environment().configFileName.c_str(), text) != 0) return;
  const std::size_t names = ParseConfiguredNames(text, configuredNames_);
  if (names == 0) return;
  // Each name must match a package list item (its text without the 4-character
  // extension); the list was emptied just before, so any name is reported.
  platform::ui::Window& window = host_.window();
  std::size_t matched = 0;
  for (int item = window.ItemCount(IDC_PACKAGE_LIST) - 1; item >= 0; --item) {
    std::string stem = window.ItemText(IDC_PACKAGE_LIST, item);
    // The stem is the item text less its last four characters, so "foo.ppu" gives "foo"; a text of
    // four characters or fewer gives an empty stem.
    stem = stem.size() > 4 ? stem.substr(0, stem.size() - 4) : std::string();
    stem = platform::ToLowerText(stem);
    for (std::size_t n = 0; n < names; ++n) {
      // Every equal pair counts, so one name that matches two items adds two.
      if (configuredNames_[n] == stem) ++matched;
    }
  }
  if (matched < names) host_.ErrorBox(IDS_ERROR_CONFIG_FILE);
}

void PackagePageController::Show() {
  platform::ui::Window& window = host_.window();
  window.SetText(IDC_HEADING, host_.LoadText(IDS_HEADING_CHOOSE_PACKAGE));
  window.Enable(IDC_NEXT, true);
  ApplyModelRule();
}

void PackagePageController::ApplyModelRule() {
  // A BCD-version terminal of the 5 series with a blank after the series
  // character is a VOXA 52, whatever it reported.
  TerminalValues& terminal = session_.terminal;
  const auto& data = terminal.manufacturerData;
  // Bytes 10 and 11 must be '5' and a blank, and the first 12 bytes must hold no NUL, so a shorter
  // text never matches.
  if (!terminal.dottedTerminal && data[0] != '\0' && strnlen(data.data(), 12) == 12 && data[10] == '5' &&
      data[11] == ' ') {
    terminal.deviceTypeCode = 520;
  }
}

void PackagePageController::OnSearch() {
  platform::ui::Window& window = host_.window();
  const std::optional<std::string> path = window.ShowFileDialog(PackageDialog());
  if (!path || path->empty()) return;
  session_.package.values.packageFirmwareBcd = 0;
  const int item = window.AddItem(IDC_PACKAGE_LIST, *path);
  window.SelectItem(IDC_PACKAGE_LIST, item);
  path_ = *path;
  window.SetText(IDC_ROW_FILE, FileNamePart(*path));
}

void PackagePageController::OnListChanged() {
  platform::ui::Window& window = host_.window();
  std::optional<std::string> path = TakeSelectedItem(window, IDC_PACKAGE_LIST);
  if (!path) return;
  path_ = std::move(*path);
  window.SetText(IDC_ROW_FILE, FileNamePart(path_));
}

void PackagePageController::Next() {
  platform::ui::Window& window = host_.window();
  PackageSession& package = session_.package;
  TerminalValues& terminal = session_.terminal;
  const int item = window.SelectedItem(IDC_PACKAGE_LIST);
  if (item >= 0) {
    path_ = window.ItemText(IDC_PACKAGE_LIST, item);
    window.SetText(IDC_ROW_FILE, FileNamePart(path_));
  }
  // The path taken from the list, or the one set by OnSearch or OnListChanged, must not be empty.
  if (path_.empty()) {
    window.ShowMessageBox({host_.LoadText(IDS_CHOOSE_DOWNLOAD_FILE), "VOXA Firmware-Upgrade",
                           platform::ui::MessageIcon::Error, platform::ui::MessageButtons::Ok, false});
    host_.ShowPage(PAGE_PACKAGE);
    return;
  }
  if (!package.Open(path_)) {
    host_.ErrorBox(IDS_CHOOSE_DOWNLOAD_FILE);
    host_.ShowPage(PAGE_PACKAGE);
    return;
  }
  // The terminal's type code is passed by address so that CheckProduct can write it.
  if (CheckProduct(terminal.partnerBrand, terminal.dottedTerminal, terminal.manufacturerData.data(),
                   package.Record()->catalog, &terminal.deviceTypeCode) != 0) {
    window.ShowMessageBox(ProductMessageBox(host_.CurrentLanguage()));
    host_.ShowPage(PAGE_PACKAGE);
    return;
  }
  package.packageRunCount = 0;
  // The host is told the package is open before the cursor is reset, even when the package then
  // proves empty.
  host_.PackageOpened();
  PackageEntry* first = package.ResetCursor();
  if (first == nullptr) return;  // nothing to transfer: Next stays disabled
  package.currentEntry = first;
  package.packageRunCount = static_cast<int>(package.EntryCount());
  ReadFirstEntryVersions();
  host_.SetStepCounter(1, package.packageRunCount);
  host_.GoToPage(PAGE_BACKUP);
}

void PackagePageController::ReadFirstEntryVersions() {
  PackageSession& package = session_.package;
  const PackageEntry& entry = *package.currentEntry;
  std::uint32_t result = 0;
  if (session_.terminal.dottedTerminal) {
    std::uint32_t word = 0;
    result = ReadHeaderWord(entry.data, entry.size, &word);
    if (result == 0 && HasPpuHeader(word)) {
      ImageHeader header;
      result = ReadImageHeader(entry.data, entry.size, word, &header);
      if (result == 0) {
        package.values.packageBuildNumber = header.buildNumber;
        std::copy(std::begin(header.values), std::end(header.values), package.values.valueList.begin());
      }
    }
  } else {
    std::uint16_t productId = 0;
    result = ReadImageVersions(&entry, &package.values.packageFirmwareBcd, &package.values.packageLoaderBcd,
                               &productId, nullptr);
  }
  if (result != 0) {
    // The error box offers OK and Cancel, and currentEntry is cleared.
    host_.ErrorBox(IDS_CHOOSE_DOWNLOAD_FILE, platform::ui::MessageButtons::OkCancel);
    package.currentEntry = nullptr;
  }
}

}  // namespace wizard
