#include "device_page.h"

#include <optional>
#include <string>

#include "control_ids.h"
#include "device_texts.h"
#include "text_ids.h"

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

void DevicePageController::CreateList() {
  using platform::ui::ColumnWidth;
  platform::ui::Window& window = host_.window();
  window.AddColumn(IDC_DEVICE_LIST, host_.LoadText(IDS_COLUMN_DEVICE));
  window.AddColumn(IDC_DEVICE_LIST, host_.LoadText(IDS_COLUMN_PRODUCT));
  window.AddColumn(IDC_DEVICE_LIST, host_.LoadText(IDS_COLUMN_ID_NUMBER));
  window.SetColumnWidth(IDC_DEVICE_LIST, 0, {ColumnWidth::Kind::FitHeader, 1});
  window.SetColumnWidth(IDC_DEVICE_LIST, 1, {ColumnWidth::Kind::HeaderTimes, 4});
  window.SetColumnWidth(IDC_DEVICE_LIST, 2, {ColumnWidth::Kind::FillRest, 1});
}

void DevicePageController::FillList() {
  platform::ui::Window& window = host_.window();
  if (window.RowCount(IDC_DEVICE_LIST) > 0) window.DeleteAllRows(IDC_DEVICE_LIST);
  listedTerminals_ = session_.reader.List();
  int number = 0;
  for (const session::ListedTerminal& terminal : listedTerminals_) {
    ++number;
    // A terminal left in its loader by an interrupted transfer is listed so
    // that it can be recovered, marked so that nobody takes it for a working one.
    const std::string product =
        terminal.waitsInLoader ? terminal.product + " " + LoaderMarkerText(host_.TextLanguage()) : terminal.product;
    window.AddRow(IDC_DEVICE_LIST, {std::to_string(number), product, terminal.deviceId});
  }
}

void DevicePageController::Refill() {
  FillList();
  // The refilled list holds no selection; when the chosen terminal is gone,
  // nothing of it may stay on the page or let Next go on with it.
  if (host_.PageIndex() != PAGE_DEVICE || session_.terminal.deviceId.empty() || SelectedTerminalListed()) return;
  ClearSelection();
}

void DevicePageController::Show() {
  platform::ui::Window& window = host_.window();
  TerminalValues& terminal = session_.terminal;
  window.SetText(IDC_HEADING, host_.LoadText(IDS_HEADING_SELECT_DEVICE));
  const int row = window.SelectedRow(IDC_DEVICE_LIST);
  if (const std::optional<session::ListedTerminal> listed = ListedTerminalOfRow(row)) {
    terminal.selectedRow = row + 1;
    terminal.deviceId = listed->deviceId.substr(0, 16);
  } else {
    // A refilled list has no row selected; the terminal chosen before stays
    // chosen while it is listed.
    terminal.selectedRow = 0;
    if (!SelectedTerminalListed()) terminal.deviceId.clear();
  }
  const bool chosen = !terminal.deviceId.empty();
  window.Enable(IDC_NEXT, chosen);
  window.Show(IDC_HINT, chosen);
}

bool DevicePageController::SelectedTerminalListed() const {
  std::vector<std::string> ids;
  for (const session::ListedTerminal& listed : listedTerminals_) ids.push_back(listed.deviceId);
  return DeviceIdListed(ids, session_.terminal.deviceId.c_str());
}

std::optional<session::ListedTerminal> DevicePageController::ListedTerminalOfRow(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= listedTerminals_.size()) return std::nullopt;
  return listedTerminals_[static_cast<std::size_t>(row)];
}

void DevicePageController::RefreshProductRow() {
  TerminalValues& terminal = session_.terminal;
  const std::optional<session::ListedTerminal> listed = session_.reader.Find(terminal.deviceId);
  if (!listed) return;
  terminal.product = listed->product;
  terminal.waitsInLoader = listed->waitsInLoader;
  host_.window().SetText(IDC_ROW_PRODUCT, terminal.product);
}

void DevicePageController::OnListItemChanged(bool selectedNow) {
  SelectTerminal(host_.window().SelectedRow(IDC_DEVICE_LIST), selectedNow);
}

void DevicePageController::ClearSelection() {
  platform::ui::Window& window = host_.window();
  TerminalValues& terminal = session_.terminal;
  window.SetText(IDC_ROW_VERSION_BEFORE, "");
  window.SetText(IDC_ROW_PRODUCT, "");
  window.SetText(IDC_ROW_DEVICE_ID, "");
  terminal.selectedRow = 0;
  terminal.deviceId = {};
  window.Enable(IDC_NEXT, false);
  window.Show(IDC_HINT, false);
  terminal.terminalInDfuMode = false;
  terminal.waitsInLoader = false;
}

void DevicePageController::SelectTerminal(int index, bool selectedNow) {
  platform::ui::Window& window = host_.window();
  WaitCursor wait(window);
  const int page = host_.PageIndex();
  if (page != PAGE_DEVICE && page != PAGE_NEXT_ENTRY) return;
  if (index < 0) {
    ClearSelection();
    return;
  }
  if (!selectedNow) return;  // the notification of the row that lost the selection

  const std::optional<session::ListedTerminal> row = ListedTerminalOfRow(index);
  if (!row) {
    ClearSelection();
    return;
  }
  const session::ListedTerminal& listed = *row;
  TerminalValues& terminal = session_.terminal;
  terminal.selectedRow = index + 1;
  terminal.deviceId = listed.deviceId.substr(0, 16);
  terminal.product = listed.product;
  window.SetText(IDC_ROW_PRODUCT, terminal.product);
  window.SetText(IDC_ROW_DEVICE_ID, terminal.DeviceIdText());
  window.Enable(IDC_NEXT, true);
  window.Show(IDC_HINT, true);

  // The row's version text is shown whenever the reading got as far as one.
  terminal.versionRow.clear();
  const bool known = session_.reader.Read(listed, &terminal);
  if (terminal.waitsInLoader) {
    window.SetText(IDC_ROW_VERSION_BEFORE, LoaderMarkerText(host_.TextLanguage()));
  } else if (!terminal.versionRow.empty()) {
    window.SetText(IDC_ROW_VERSION_BEFORE, terminal.versionRow);
  }
  if (!known) host_.ErrorBox(IDS_ERROR_NO_FIRMWARE_VERSION);
}

}  // namespace wizard
