#include "adapter_address.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "platform/devices/device_bus.h"
#include "platform/devices/error_codes.h"

namespace pxt {

namespace {

constexpr std::int32_t kNoTerminalAddress = -1;
constexpr auto kBufferTooSmall = static_cast<std::int32_t>(platform::ERROR_OUTOFMEMORY);
constexpr auto kMoreData = static_cast<std::int32_t>(platform::ERROR_MORE_DATA);
constexpr std::size_t kTextValueCapacity = 64;

constexpr const char* kAdapterClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002bE10318}\\";
constexpr const char* kTcpipInterfacesKey = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\";

// A text value read as into a 64-byte buffer: up to its first NUL, never past its bytes.
std::int32_t ReadText(platform::DeviceBus& bus, const std::string& key, const char* name, std::string& text) {
  platform::RegistryValue value;
  // The routine answers in numbers (its own -1 and 14 beside the registry's codes).
  if (const std::error_code error = bus.QueryRegistryValue(key, name, value)) {
    return static_cast<std::int32_t>(platform::SystemErrorNumber(error));
  }
  if (value.bytes.size() > kTextValueCapacity) return kMoreData;
  const auto end = std::find(value.bytes.begin(), value.bytes.end(), std::uint8_t{0});
  text.assign(value.bytes.begin(), end);
  return 0;
}

std::int32_t ReadDword(platform::DeviceBus& bus, const std::string& key, const char* name, std::uint32_t& number) {
  platform::RegistryValue value;
  if (const std::error_code error = bus.QueryRegistryValue(key, name, value)) {
    return static_cast<std::int32_t>(platform::SystemErrorNumber(error));
  }
  if (value.bytes.size() > sizeof number) return kMoreData;
  number = 0;
  for (std::size_t i = 0; i < value.bytes.size(); ++i) number |= std::uint32_t{value.bytes[i]} << (8 * i);
  return 0;
}

// Position of the last part of a dotted address when it is a decimal number;
// a text without '.' or with anything else there is no terminal address.
std::optional<std::size_t> LastNumberPosition(const std::string& text) {
  const std::size_t dot = text.rfind('.');
  if (dot == std::string::npos || dot + 1 == text.size()) return std::nullopt;
  for (std::size_t i = dot + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  return dot + 1;
}

// The host has a fixed address; the terminal holds the next one.
std::optional<std::string> NextAddress(const std::string& hostAddress) {
  const auto position = LastNumberPosition(hostAddress);
  if (!position) return std::nullopt;
  unsigned number = 0;
  for (std::size_t i = *position; i < hostAddress.size(); ++i) {
    number = number * 10 + static_cast<unsigned>(hostAddress[i] - '0');
    if (number > 254) return std::nullopt;
  }
  return hostAddress.substr(0, *position) + std::to_string(number + 1);
}

std::int32_t DeriveAddress(platform::DeviceBus& bus, const char* instance, std::string& address) {
  std::string netCfgInstanceId;
  std::int32_t status = ReadText(bus, std::string(kAdapterClassKey) + instance, "NetCfgInstanceId", netCfgInstanceId);
  if (status != 0) return status;

  const std::string interfaceKey = kTcpipInterfacesKey + netCfgInstanceId;
  std::uint32_t enableDhcp = 0;
  status = ReadDword(bus, interfaceKey, "EnableDHCP", enableDhcp);
  if (status != 0) return status;

  std::string setting;  // DhcpServer, or the first string of the IPAddress multi-string
  status = ReadText(bus, interfaceKey, enableDhcp != 0 ? "DhcpServer" : "IPAddress", setting);
  if (status != 0) return status;
  auto terminal = TerminalAddressFromSetting(enableDhcp != 0, setting);
  if (!terminal) return kNoTerminalAddress;
  address = std::move(*terminal);
  return 0;
}

}  // namespace

std::optional<std::string> TerminalAddressFromSetting(bool dhcp, const std::string& setting) {
  // With DHCP the terminal runs the server that gave the host its address.
  if (dhcp) return LastNumberPosition(setting) ? std::optional<std::string>(setting) : std::nullopt;
  return NextAddress(setting);
}

std::int32_t GetAdapterTerminalAddress(const char* instance, char* address, std::uint32_t* size) {
  if (instance == nullptr || address == nullptr || size == nullptr) return kNoTerminalAddress;
  auto bus = platform::CurrentBus();
  std::string text;
  const std::int32_t status = DeriveAddress(*bus, instance, text);
  if (status != 0) return status;
  const auto length = static_cast<std::uint32_t>(text.size() + 1);
  if (length >= *size) {
    *size = length;
    return kBufferTooSmall;
  }
  *size = length;
  std::memcpy(address, text.c_str(), length);
  return 0;
}

}  // namespace pxt
