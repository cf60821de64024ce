// The device page: the list of terminals the device library finds, and what
// the wizard learns when the user selects one.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "control_ids.h"
#include "dotted_version.h"
#include "package/image_versions.h"
#include "package/version_texts.h"
#include "upgrade_dialog.h"

namespace wizard {

namespace {

std::string Upper(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// "%d.%d.%d" of the three bytes of a dotted version, after prefix.
std::string Bytes3(const char* prefix, std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d", static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                static_cast<int>(v & 0xFF));
  return prefix + std::string(text);
}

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

std::vector<CPXTUpgradeDlg::ListedTerminal> CPXTUpgradeDlg::ListTerminals() const {
  std::vector<ListedTerminal> terminals;
  if (env_.library.listDevices == nullptr) return terminals;
  std::uint32_t namesSize = 0;
  std::uint32_t idsSize = 0;
  if (env_.library.listDevices(nullptr, &namesSize, nullptr, &idsSize) != 0) return terminals;
  // One spare NUL after each list keeps the walk inside the buffers even when
  // the library fills them to the last byte.
  std::vector<char> names(namesSize + 2u, '\0');
  std::vector<char> ids(idsSize + 2u, '\0');
  if (env_.library.listDevices(names.data(), &namesSize, ids.data(), &idsSize) != 0) return terminals;

  const char* name = names.data();
  const char* namesEnd = names.data() + names.size() - 1;
  for (const char* id = ids.data(); *id != '\0'; id += std::strlen(id) + 1) {
    terminals.push_back({name < namesEnd ? name : "", id});
    if (name < namesEnd) name += std::strlen(name) + 1;
  }
  return terminals;
}

void CPXTUpgradeDlg::FillDeviceList() {
  if (window_->RowCount(IDC_DEVICE_LIST) > 0) window_->DeleteAllRows(IDC_DEVICE_LIST);
  int number = 0;
  for (const ListedTerminal& terminal : ListTerminals()) {
    const std::string upper = Upper(terminal.product);
    // A terminal running its loader whose name carries no dotted version.
    const bool loaderWithoutVersion = Contains(upper, "DFU") && !Contains(upper, "V ");
    if (!loaderWithoutVersion) {
      ++number;
      window_->AddRow(IDC_DEVICE_LIST, {std::to_string(number), terminal.product, terminal.id});
    }
  }
}

void CPXTUpgradeDlg::TakeDottedVersionsFromName(std::uint32_t* firmware, std::uint32_t* loader,
                                                std::int32_t* deviceType) const {
  constexpr std::uint32_t kDottedFlag = 0x1000000u;
  if (((*firmware | *loader) & kDottedFlag) != 0) return;
  const std::string id = Upper(terminal_.DeviceIdText());
  for (const ListedTerminal& terminal : ListTerminals()) {
    if (Upper(terminal.id) != id) continue;
    const std::string name = Upper(terminal.product);
    DottedName read;
    if (!Contains(name, "V ") || !ReadDottedName(name.c_str(), &read)) return;
    *firmware = read.firmware | kDottedFlag;
    *loader = read.loader | kDottedFlag;
    *deviceType = read.deviceTypeCode + (read.partnerBrand ? 1 : 0);
    return;
  }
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
  terminal_.deviceId = {};
  const std::string id = window_->CellText(IDC_DEVICE_LIST, row, 2).substr(0, 16);
  id.copy(terminal_.deviceId.data(), id.size());
  terminal_.selectedProduct = window_->CellText(IDC_DEVICE_LIST, row, 1);
  window_->SetText(IDC_ROW_PRODUCT, terminal_.selectedProduct);
  window_->SetText(IDC_ROW_DEVICE_ID, terminal_.DeviceIdText());
  window_->Enable(IDC_NEXT, true);
  window_->Show(IDC_HINT, true);

  const std::string name = Upper(terminal_.selectedProduct);
  const bool known = Contains(name, "V ") ? ReadDottedTerminal(name) : ReadBcdTerminal();
  if (!known) ErrorBox(159);
}

bool CPXTUpgradeDlg::ReadDottedTerminal(const std::string& name) {
  TerminalValues& t = terminal_;
  t.dottedTerminal = true;
  t.terminalFirmwareDotted = 0;
  t.terminalLoaderDotted = 0;
  t.terminalFirmwareText.clear();
  t.terminalLoaderText.clear();

  DottedName read{t.partnerBrand, t.deviceTypeCode, t.terminalInDfuMode};
  const bool known = ReadDottedName(name.c_str(), &read);
  t.partnerBrand = read.partnerBrand;
  t.deviceTypeCode = read.deviceTypeCode;
  t.terminalInDfuMode = read.dfuMode;
  if (!known) return false;
  t.terminalFirmwareDotted = read.firmware;
  t.terminalLoaderDotted = read.loader;
  t.terminalFirmwareText = DottedVersionText(t.terminalFirmwareDotted);
  t.terminalLoaderText = DottedVersionText(t.terminalLoaderDotted);
  window_->SetText(IDC_ROW_VERSION_BEFORE, Bytes3("V ", t.terminalFirmwareDotted) + " + " +
                                               Bytes3("Loader V ", t.terminalLoaderDotted));
  return true;
}

bool CPXTUpgradeDlg::ReadBcdTerminal() {
  TerminalValues& t = terminal_;
  t.terminalInDfuMode = false;
  t.dottedTerminal = false;
  std::uint32_t firmware = 0;
  std::uint32_t loader = 0;
  std::uint32_t result = 0xFFFFFFFFu;
  // The library leaves outputs a source does not name untouched: clear what
  // an earlier selection left, so another terminal's model and brand never carry over.
  t.deviceTypeCode = 0;
  t.manufacturerData.fill('\0');
  if (env_.library.getVersions) {
    result = env_.library.getVersions(t.deviceId.data(), 16, &firmware, &loader, &t.deviceTypeCode,
                                      &t.terminalNumber, t.manufacturerData.data());
  }
  t.manufacturerData.back() = '\0';
  t.terminalFirmwareBcd = static_cast<std::uint16_t>(firmware & 0xFFFF);
  t.terminalLoaderBcd = static_cast<std::uint16_t>(loader & 0xFFFF);
  t.partnerBrand = FindPartnerBrand(t.manufacturerData.data()) != 0;
  if (result != 0) return false;

  const TerminalVersionResult text =
      TerminalVersionText(t.selectedProduct.c_str(), t.terminalFirmwareBcd, t.terminalLoaderBcd);
  t.dottedTerminal = text.firmware.dottedTerminal;
  t.terminalFirmwareText = text.firmware.terminalFirmwareText;
  window_->SetText(IDC_ROW_VERSION_BEFORE, text.text);
  if (!IsBcd(t.terminalFirmwareBcd)) return false;
  if (!IsBcd(t.terminalLoaderBcd)) t.terminalLoaderBcd = 0;
  return true;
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
