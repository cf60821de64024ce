// The device page: the list of terminals the device library finds, and what
// the wizard learns when the user selects one.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "control_ids.h"
#include "device_texts.h"
#include "dotted_version.h"
#include "package/image_versions.h"
#include "package/version_texts.h"
#include "upgrade_dialog.h"

namespace wizard {

namespace {

// Marks the dialog busy with the wait cursor for the length of a scope.
class WaitCursor {
 public:
  explicit WaitCursor(platform::ui::Window& window) : window_(window) { window_.SetWaitCursor(true); }
  ~WaitCursor() { window_.SetWaitCursor(false); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  platform::ui::Window& window_;
};

}  // namespace

void CPXTUpgradeDlg::FillDeviceList() {
  if (window_->RowCount(IDC_DEVICE_LIST) > 0) window_->DeleteAllRows(IDC_DEVICE_LIST);
  listedTerminals_ = reader_.List();
  int number = 0;
  for (const session::ListedTerminal& terminal : listedTerminals_) {
    ++number;
    // A terminal left in its loader by an interrupted transfer is listed so
    // that it can be recovered, marked so that nobody takes it for a working one.
    const std::string product =
        terminal.waitsInLoader ? terminal.product + " " + LoaderMarkerText(TextLanguage()) : terminal.product;
    window_->AddRow(IDC_DEVICE_LIST, {std::to_string(number), product, terminal.deviceId});
  }
}

session::ListedTerminal CPXTUpgradeDlg::ListedTerminalOfRow(int row) const {
  const std::string deviceId = window_->CellText(IDC_DEVICE_LIST, row, 2);
  const auto index = static_cast<std::size_t>(row);
  if (index < listedTerminals_.size() && listedTerminals_[index].deviceId == deviceId) return listedTerminals_[index];
  return {window_->CellText(IDC_DEVICE_LIST, row, 1), deviceId, false};
}

void CPXTUpgradeDlg::ClearSelectionOfGoneTerminal() {
  // The refilled list holds no selection; when the chosen terminal is gone,
  // nothing of it may stay on the page or let Next go on with it.
  if (pageIndex_ != PAGE_DEVICE || terminal_.deviceId.empty() || DeviceIdInList()) return;
  ClearSelection();
}

void CPXTUpgradeDlg::RefreshProductRow() {
  const std::optional<session::ListedTerminal> listed = reader_.Find(terminal_.deviceId);
  if (!listed) return;
  terminal_.product = listed->product;
  terminal_.waitsInLoader = listed->waitsInLoader;
  window_->SetText(IDC_ROW_PRODUCT, terminal_.product);
}

void CPXTUpgradeDlg::OnListItemChanged(int controlId, int /*row*/, bool selectedNow) {
  if (controlId == IDC_DEVICE_LIST) SelectTerminal(window_->SelectedRow(IDC_DEVICE_LIST), selectedNow);
}

void CPXTUpgradeDlg::ClearSelection() {
  window_->SetText(IDC_ROW_VERSION_BEFORE, "");
  window_->SetText(IDC_ROW_PRODUCT, "");
  window_->SetText(IDC_ROW_DEVICE_ID, "");
  terminal_.selectedRow = 0;
  terminal_.deviceId = {};
  window_->Enable(IDC_NEXT, false);
  window_->Show(IDC_HINT, false);
  terminal_.terminalInDfuMode = false;
  terminal_.waitsInLoader = false;
}

void CPXTUpgradeDlg::SelectTerminal(int row, bool selectedNow) {
  WaitCursor wait(*window_);
  if (pageIndex_ != PAGE_DEVICE && pageIndex_ != PAGE_NEXT_ENTRY) return;
  if (row < 0) {
    ClearSelection();
    return;
  }
  if (!selectedNow) return;  // the notification of the row that lost the selection

  terminal_.selectedRow = row + 1;
  const session::ListedTerminal listed = ListedTerminalOfRow(row);
  terminal_.deviceId = listed.deviceId.substr(0, 16);
  terminal_.product = listed.product;
  window_->SetText(IDC_ROW_PRODUCT, terminal_.product);
  window_->SetText(IDC_ROW_DEVICE_ID, terminal_.DeviceIdText());
  window_->Enable(IDC_NEXT, true);
  window_->Show(IDC_HINT, true);

  // The row's version text is shown whenever the reading got as far as one.
  terminal_.versionRow.clear();
  const bool known = reader_.Read(listed, &terminal_);
  if (terminal_.waitsInLoader) {
    window_->SetText(IDC_ROW_VERSION_BEFORE, LoaderMarkerText(TextLanguage()));
  } else if (!terminal_.versionRow.empty()) {
    window_->SetText(IDC_ROW_VERSION_BEFORE, terminal_.versionRow);
  }
  if (!known) ErrorBox(159);
}

void CPXTUpgradeDlg::ApplyModelRule() {
  // A BCD-version terminal of the 5 series with a blank after the series
  // character is a VOXA 52, whatever it reported.
  const auto& data = terminal_.manufacturerData;
  if (!terminal_.dottedTerminal && data[0] != '\0' && strnlen(data.data(), 12) == 12 && data[10] == '5' &&
      data[11] == ' ') {
    terminal_.deviceTypeCode = 520;
  }
}

}  // namespace wizard
