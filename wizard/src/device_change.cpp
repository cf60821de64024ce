// Terminals coming and going: the device list stays current, notifications
// about the terminal under transfer go on to the device library, and the
// terminal's return after a run can conclude that run.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <optional>

#include "control_ids.h"
#include "run_texts.h"
#include "package/version_texts.h"
#include "platform/devices/notification.h"
#include "text_format.h"
#include "upgrade_dialog.h"

namespace wizard {

namespace {

constexpr std::size_t kPathOffset = offsetof(PxtDeviceInterfaceNotification, name);
constexpr std::uint32_t kDottedFlag = 0x1000000u;

std::string Lower(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// The interface path of a device-interface record, or nothing when it does
// not end inside the record.
std::optional<std::string> InterfacePath(const PxtDeviceInterfaceNotification& header) {
  if (header.size <= kPathOffset) return std::nullopt;
  const std::size_t room = header.size - kPathOffset;
  const std::size_t length = strnlen(header.name, room);
  if (length >= room) return std::nullopt;
  return std::string(header.name, length);
}

}  // namespace

int CompareBcdVersions(std::uint16_t a, std::uint16_t b) {
  const unsigned aHigh = a >> 8, bHigh = b >> 8, aLow = a & 0xFFu, bLow = b & 0xFFu;
  if (aHigh != bHigh) return bHigh > aHigh ? 1 : -1;
  if (aLow != bLow) return bLow > aLow ? 1 : -1;
  return 0;
}

void CPXTUpgradeDlg::OnDeviceChange(std::uint32_t event, const std::string& classGuid, const std::string& path) {
  const platform::DeviceInterfaceNotification record = platform::BuildDeviceInterfaceNotification(classGuid, path);
  HandleDeviceChange(event, record.Record());
}

bool CPXTUpgradeDlg::PassesToLibrary(const std::string& interfacePath) const {
  const std::string path = Lower(interfacePath);
  const std::size_t vendor = path.find("vid_0780");
  if (vendor == std::string::npos) return false;
  const std::string id = Lower(terminal_.DeviceIdText());
  if (!id.empty() && path.find(id, vendor) != std::string::npos) return true;
  // A terminal without serial number (its loader mode) gets an instance name
  // that the system makes up, with '&' in it.
  const std::size_t d = path.find('#', vendor);
  if (d == std::string::npos) return false;
  const std::size_t e = path.find('#', d + 1);
  if (e == std::string::npos) return false;
  return path.find('&', d + 1) < e;
}

void CPXTUpgradeDlg::HandleDeviceChange(std::uint32_t event, const PxtDeviceInterfaceNotification* header) {
  if (header == nullptr || header->deviceType != PXT_DEVTYP_DEVICEINTERFACE) return;
  terminal_.selectedRow = 0;
  if (runState_ == RUN_STATE_RUNNING) {
    const std::optional<std::string> path = InterfacePath(*header);
    if (path && PassesToLibrary(*path) && env_.library.configurationChange != nullptr) {
      env_.library.configurationChange(event, header);
    }
    return;
  }
  if (runState_ == RUN_STATE_FINISHED) {
    if (!run_.installationStarted) return;
    FillDeviceList();
    ConcludeReturnedTerminal(true);
    return;
  }
  FillDeviceList();
  if (run_.installationStarted && !run_.versionShown && event == PXT_DEVICE_ARRIVAL) ConcludeReturnedTerminal(false);
}

void CPXTUpgradeDlg::ConcludeReturnedTerminal(bool comparing) {
  const std::string id = Lower(terminal_.DeviceIdText());
  bool listed = false;
  for (int row = 0; row < window_->RowCount(IDC_DEVICE_LIST) && !listed; ++row) {
    listed = Lower(window_->CellText(IDC_DEVICE_LIST, row, 2)).find(id) != std::string::npos;
  }
  if (!listed || env_.library.getVersions == nullptr) return;
  std::uint32_t firmware = 0, loader = 0;
  TerminalValues& t = terminal_;
  const std::uint32_t result = env_.library.getVersions(t.deviceId.data(), 16, &firmware, &loader, &t.deviceTypeCode,
                                                        &t.terminalNumber, t.manufacturerData.data());
  t.manufacturerData.back() = '\0';
  if (result != 0 || (firmware == 0xFFFFFFFFu && loader == 0xFFFFFFFFu)) return;
  TakeDottedVersionsFromName(&firmware, &loader, &t.deviceTypeCode);

  const bool loaderOnly = package_.values.loaderOnlyEntry;
  bool failure = run_.failedStatus != 0;
  std::string text;
  std::string row;
  if (((firmware | loader) & kDottedFlag) != 0) {
    t.dottedTerminal = true;
    const std::uint32_t f = firmware & 0xFFFFFFu, l = loader & 0xFFFFFFu;
    text = failure ? LoadText(168) : run_.savedMessage;
    text += loaderOnly ? DottedText(VersionLinePrefix(TextLanguage(), true, true).c_str(), l)
                      : DottedText(VersionLinePrefix(TextLanguage(), false, true).c_str(), f);
    std::string a, b;
    if (f != 0) {
      a = DottedText("V ", f);
      t.terminalFirmwareText = DottedVersionText(f);
      t.terminalFirmwareDotted = f;
    }
    if (l != 0) {
      b = DottedText("Loader V ", l);
      t.terminalLoaderText = DottedVersionText(l);
      t.terminalLoaderDotted = l;
    }
    row = !a.empty() && !b.empty() ? (loaderOnly ? b : a + " + " + b) : a + b;
  } else {
    t.dottedTerminal = false;
    const std::uint16_t after = static_cast<std::uint16_t>(firmware);
    const std::uint16_t loaderAfter = static_cast<std::uint16_t>(loader);
    run_.terminalFirmwareBcdAfter = after;
    run_.terminalLoaderBcdAfter = loaderAfter;
    if (!IsBcd(run_.expectedFirmwareBcd) || !IsBcd(after)) return;
    const int cmp = CompareBcdVersions(run_.expectedFirmwareBcd, after);
    bool mismatch = cmp == -1;
    if (cmp == 1) {
      // An image that carries only a loader leaves the firmware as it was and
      // the loader at least at the image's.
      mismatch = package_.values.packageFirmwareBcd != 0 || CompareBcdVersions(t.terminalFirmwareBcd, after) != 0 ||
                 CompareBcdVersions(run_.expectedLoaderBcd, loaderAfter) == -1;
    }
    failure = failure || mismatch;
    text = failure ? LoadText(168) : run_.savedMessage;
    text += loaderOnly ? BcdText(VersionLinePrefix(TextLanguage(), true, false).c_str(), loaderAfter)
                      : BcdText(VersionLinePrefix(TextLanguage(), false, false).c_str(), after);
    if (comparing) {
      t.terminalFirmwareBcd = after;
      row = TerminalVersionText(t.selectedProduct.c_str(), t.terminalFirmwareBcd, t.terminalLoaderBcd).text;
    } else {
      row = BcdText("V", after);
      if (loaderOnly) {
        row += BcdText(" + Loader V", loaderAfter);
      } else if (IsBcd(loaderAfter) && loaderAfter != 0) {
        row += BcdText("+ Loader V", loaderAfter);
      }
    }
  }
  if (failure) window_->SetText(IDC_HINT, LoadText(192));
  window_->SetText(IDC_STATUS, text);
  window_->SetText(IDC_ROW_VERSION_AFTER, row);

  run_.versionShown = true;
  runState_ = RUN_STATE_IDLE;
  window_->StopTimer(VERSION_RETRY_TIMER);
  SetBusy(false);
  ApplyClosingLayout(failure);
}

}  // namespace wizard
