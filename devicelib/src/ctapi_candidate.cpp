/*
 * Decides how a family device that the vendor driver does not serve can be reached through the
 * CT-API. A driver key under the network adapter class leads, through its 4-character instance, to
 * the adapter's TCP/IP settings. The terminal address found there is registered with the CT-API
 * library under the network terminal number. Any other device gets a COM port number parsed from
 * its friendly name. The serial digits of an interface path are also extracted here, for matching
 * without opening a connection.
 */
#include "ctapi_candidate.h"

#include <array>
#include <cstring>
#include <string.h>  // explicit_bzero

#include "adapter_address.h"
#include "ctapi.h"
#include "device_id.h"
#include "platform/devices/driver_contract.h"
#include "tcp_credentials.h"

namespace pxt {

namespace {

constexpr std::size_t kDriverKeyCapacity = 64;
constexpr std::size_t kAddressCapacity = 32;
// The address field runs from its offset up to the port's offset. An address must be shorter than
// the field so that a zero byte of the cleared block ends it.
constexpr std::size_t kAddressFieldSize = CT_TCP_PARAMS_OFFSET_PORT - CT_TCP_PARAMS_OFFSET_ADDRESS;
constexpr std::size_t kSerialOffsetAfterVendor = 18;  // "vid_0780&pid_xxxx#"

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

void PutLittleEndian16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value & 0xFF);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}


}  // namespace

bool IsNetworkAdapterDriverKey(const std::optional<std::string>& driverKey) {
  // Keys of 64 characters or more are rejected because they would not fit a 64-byte buffer with
  // its NUL. The class is searched for in the upper-cased key.
  if (!driverKey || driverKey->size() >= kDriverKeyCapacity) return false;
  return ToUpperText(*driverKey).find(VOXA_GUID_NET_ADAPTER_CLASS) != std::string::npos;
}

std::optional<std::string> AdapterInstance(const std::string& driverKey) {
  const std::size_t slash = driverKey.find('\\');
  if (slash == std::string::npos) return std::nullopt;
  // substr takes fewer than 4 characters when the key ends sooner. A key ending at the backslash
  // gives an empty instance, not nullopt.
  return driverKey.substr(slash + 1, 4);
}

std::optional<std::string> AdapterTerminalAddress(const std::string& instance) {
  std::array<char, kAddressCapacity> address{};
  auto size = static_cast<std::uint32_t>(address.size());
  // With a 32-byte buffer, only addresses of up to 30 characters come back. Longer ones make the
  // call return 14 and yield nullopt.
  if (GetAdapterTerminalAddress(instance.c_str(), address.data(), &size) != 0) return std::nullopt;
  return std::string(address.data());
}

std::optional<std::string> PathSerialDigits(const std::string& interfacePath) {
  const std::string lower = ToLowerText(interfacePath);
  const std::size_t vendor = lower.find("vid_0780");
  // Checks that the 18-character gap plus kDeviceIdLength digits lie within the text before substr
  // is called.
  if (vendor == std::string::npos || lower.size() - vendor < kSerialOffsetAfterVendor + kDeviceIdLength) {
    return std::nullopt;
  }
  std::string digits = lower.substr(vendor + kSerialOffsetAfterVendor, kDeviceIdLength);
  for (char c : digits) {
    if (!IsHexDigit(c)) return std::nullopt;
  }
  return digits;
}

// Example: "Communications Port (COM3)" lower-cases so that the first "com" is in
// "communications". The first digit after it is the 3, so the result is 3. A run above 65535 gives
// 0.
std::uint16_t ComPortNumber(const std::optional<std::string>& friendlyName) {
  if (!friendlyName) return 0;
  const std::string lower = ToLowerText(*friendlyName);
  const std::size_t com = lower.find("com");
  if (com == std::string::npos) return 0;
  std::size_t i = lower.find_first_of("0123456789", com + 3);
  if (i == std::string::npos) return 0;
  std::uint32_t number = 0;
  for (; i < lower.size() && lower[i] >= '0' && lower[i] <= '9'; ++i) {
    number = number * 10 + static_cast<std::uint32_t>(lower[i] - '0');
    if (number > 0xFFFF) return 0;
  }
  return static_cast<std::uint16_t>(number);
}

bool RegisterNetworkTerminal(const std::string& address) {
  // The size must be below the field size so that the zero-filled block leaves a terminating NUL
  // after the copied address.
  if (address.size() >= kAddressFieldSize) return false;
  // The block carries the terminal's credentials: wiped when it goes.
  struct WipedBlock : std::array<std::uint8_t, CT_TCP_PARAMS_SIZE> {
    // explicit_bzero is used so the wipe of the credential bytes is not dropped as a dead store.
    ~WipedBlock() { ::explicit_bzero(data(), size()); }
  } block{};
  // The terminal number and port are stored low byte first.
  PutLittleEndian16(block.data() + CT_TCP_PARAMS_OFFSET_CTN, VOXA_CTAPI_NETWORK_CTN);
  std::memcpy(block.data() + CT_TCP_PARAMS_OFFSET_ADDRESS, address.c_str(), address.size());
  PutLittleEndian16(block.data() + CT_TCP_PARAMS_OFFSET_PORT, VOXA_CTAPI_TCP_PORT);
  // Credentials that do not fit leave the name fields empty: the terminal then
  // refuses the login and the candidate drops out at CT_init.
  WriteTcpCredentials(block.data());
  CT_set_tcp_parms(VOXA_CTAPI_NETWORK_CTN, block.data());  // its result tells nothing we use
  return true;
}

CtApiCandidate ClassifyCtApiCandidate(const platform::InterfaceInfo& info) {
  CtApiCandidate candidate;
  // A network adapter whose instance, address or registration fails yields terminal number 0. It
  // is not retried as a COM port.
  if (IsNetworkAdapterDriverKey(info.driverKey)) {
    auto instance = AdapterInstance(*info.driverKey);
    if (!instance) return candidate;
    auto address = AdapterTerminalAddress(*instance);
    if (!address || !RegisterNetworkTerminal(*address)) return candidate;
    candidate.terminalNumber = VOXA_CTAPI_NETWORK_CTN;
    candidate.address = std::move(*address);
    return candidate;
  }
  candidate.terminalNumber = ComPortNumber(info.friendlyName);
  return candidate;
}

}  // namespace pxt
