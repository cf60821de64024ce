/*
 * Finds terminals that the vendor driver's interface list shows but the device library did not
 * list. It tries to open each one: those refused for access or sharing are reported with advice,
 * and any other result is passed over. MissingTerminalReason runs the same search with an empty
 * list to explain a device id the library did not find. ListFailure recovers the library's result
 * code when it gave no list.
 */
#include "unopened_terminals.h"

#include "platform/devices/device_bus.h"
#include "platform/devices/driver_contract.h"
#include "platform/devices/error_codes.h"
#include "platform/text/letter_case.h"

namespace cli {

namespace {

// The README's steps, in one line.
constexpr char kRulesHint[] =
    "install the udev rules file 70-voxa-terminals.rules into /etc/udev/rules.d (the packages install it), run "
    "'sudo udevadm control --reload-rules', then unplug and plug in the terminal; on a machine without a seat add "
    "the user to the group plugdev and log in again";

// "\\?\usb#vid_0780&pid_1300#<serial>#{class}": the serial between the second and third '#'.
std::string InstanceOf(const std::string& path) {
  // Each search starts after the previous '#'. A missing '#' carries npos through to the end and
  // gives an empty id: "a#b#SER#c" gives "SER", and "a#b" gives "".
  const std::size_t first = path.find('#');
  const std::size_t second = first == std::string::npos ? first : path.find('#', first + 1);
  const std::size_t third = second == std::string::npos ? second : path.find('#', second + 1);
  if (third == std::string::npos) return {};
  return path.substr(second + 1, third - second - 1);
}

bool AlreadyListed(const std::string& path, const std::vector<session::ListedTerminal>& listed) {
  for (const session::ListedTerminal& terminal : listed) {
    if (session::DeviceIdMatches(path, terminal.deviceId)) return true;
  }
  return false;
}

}  // namespace

std::vector<UnopenedTerminal> FindUnopenedTerminals(const std::vector<session::ListedTerminal>& listed) {
  std::vector<UnopenedTerminal> unopened;
  const std::shared_ptr<platform::DeviceBus> bus = platform::CurrentBus();
  std::vector<platform::InterfaceInfo> interfaces;
  // A failed interface listing gives an empty result, not an error.
  if (bus->ListInterfaces(VOXA_GUID_VENDOR_DRIVER, interfaces)) return unopened;
  for (const platform::InterfaceInfo& info : interfaces) {
    // Lower-cased so the match ignores the path's letter case.
    if (platform::ToLowerText(info.path).find("vid_0780") == std::string::npos) continue;
    if (AlreadyListed(info.path, listed)) continue;
    platform::DeviceHandle handle = platform::kInvalidDevice;
    const std::error_code error = bus->Open(info.path, handle);
    if (!error) {
      // The handle is opened only to test access and is closed at once.
      bus->Close(handle);
      continue;  // it opens: the library passed it over for another reason
    }
    // Any other open error is not reported as unopened.
    if (error == platform::SystemError(platform::ERROR_ACCESS_DENIED) ||
        error == platform::SystemError(platform::ERROR_SHARING_VIOLATION)) {
      // The fields are the id from the path, the path, and the open error.
      unopened.push_back({InstanceOf(info.path), info.path, error});
    }
  }
  return unopened;
}

std::string UnopenedReason(const UnopenedTerminal& terminal) {
  if (terminal.error == platform::SystemError(platform::ERROR_SHARING_VIOLATION)) {
    return "in use by another program (a second voxa-upgrade or wizard, or a smart-card service such as pcscd): "
           "close it and try again";
  }
  return std::string("access denied: this user may not open the terminal; ") + kRulesHint;
}

std::string MissingTerminalReason(const std::string& deviceId) {
  // An empty list skips nothing, so every unopened terminal is compared with the id.
  for (const UnopenedTerminal& terminal : FindUnopenedTerminals({})) {
    if (session::DeviceIdMatches(terminal.path, deviceId)) return "the terminal " + deviceId + ": " + UnopenedReason(terminal);
  }
  // Also the text when the terminal exists but opens normally, since it is not among the unopened.
  return "no terminal with the id " + deviceId + " is attached";
}

std::uint32_t ListFailure(const session::DeviceExports& exports) {
  // A missing list function counts as a host error.
  if (exports.listDevices == nullptr) return UPG_E_HOST;
  std::uint32_t namesSize = 0;
  std::uint32_t idsSize = 0;
  // Called without buffers and with zero sizes, so only the result code is used; the sizes written
  // back are discarded.
  return exports.listDevices(nullptr, &namesSize, nullptr, &idsSize);
}

}  // namespace cli
