/*
 * Builds the names and registry data under which the operating system sees a simulated terminal.
 * InterfacePath, HardwareId and PortLocation format device identity through the platform USB
 * helpers with the fixed vendor ID. NetworkDriverKey and ComDriverKey give the driver key for each
 * attach kind. NetworkRegistryValue answers one registry lookup at a time, matching names in any
 * letter case and encoding the answer with the local String, MultiString and Dword helpers.
 */
#include "bus_layout.h"

#include <cstdio>

#include "platform/devices/driver_contract.h"
#include "platform/devices/usb_names.h"
#include "platform/text/letter_case.h"

namespace sim {
namespace {

const char kPortsClass[] = "{4D36E978-E325-11CE-BFC1-08002BE10318}";
const char kClassKeyPrefix[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002bE10318}\\";
const char kTcpipKeyPrefix[] = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\";

platform::RegistryValue StringValue(const std::string& text) {
  platform::RegistryValue v;
  v.type = platform::RegistryType::String;
  v.bytes.assign(text.begin(), text.end());
  // One terminating zero byte follows the raw text, so "ab" is stored as 61 62 00.
  v.bytes.push_back(0);
  return v;
}

platform::RegistryValue MultiStringValue(const std::vector<std::string>& texts) {
  platform::RegistryValue v;
  v.type = platform::RegistryType::MultiString;
  for (const std::string& t : texts) {
    v.bytes.insert(v.bytes.end(), t.begin(), t.end());
    v.bytes.push_back(0);
  }
  // A second zero closes the list: {"a","b"} gives a 00 b 00 00, and an empty list gives a single
  // 00.
  v.bytes.push_back(0);
  return v;
}

platform::RegistryValue DwordValue(std::uint32_t value) {
  platform::RegistryValue v;
  v.type = platform::RegistryType::Dword;
  // Little-endian: 1 becomes 01 00 00 00.
  for (int i = 0; i < 4; ++i) v.bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return v;
}

// Compares upper-cased copies, so key paths and value names match in any letter case.
bool SameKey(const std::string& a, const std::string& b) { return platform::ToUpperText(a) == platform::ToUpperText(b); }

}  // namespace

std::string InterfacePath(std::uint16_t productId, const std::string& serial, const std::string& terminalName,
                          const std::string& classGuid) {
  // Without a serial number, the instance part is generated from the terminal name.
  const std::string instance = serial.empty() ? platform::GeneratedUsbInstance(terminalName) : serial;
  return platform::UsbInterfacePath(VOXA_USB_VENDOR_ID, productId, instance, classGuid);
}

std::string HardwareId(std::uint16_t productId, std::uint16_t bcdDevice) {
  return platform::UsbHardwareId(VOXA_USB_VENDOR_ID, productId, bcdDevice);
}

std::string PortLocation(const std::string& terminalName) { return "usb-port-" + terminalName; }

std::string NetworkDriverKey(const TerminalConfig& config) {
  return std::string(VOXA_GUID_NET_ADAPTER_CLASS) + "\\" + config.network.instance;
}

std::string ComDriverKey(const TerminalConfig& config) {
  char instance[8];
  // The port number is kept below 10000 and zero-padded to four digits, so comPort 3 gives the
  // subkey 0003.
  std::snprintf(instance, sizeof instance, "%04u", config.comPort % 10000);
  return std::string(kPortsClass) + "\\" + instance;
}

std::optional<platform::RegistryValue> NetworkRegistryValue(const TerminalConfig& config, const std::string& keyPath,
                                                            const std::string& valueName) {
  // Only network terminals publish adapter values; any other attach kind answers nullopt for every
  // key.
  if (config.attach != AttachKind::Network) return std::nullopt;
  const NetworkConfig& n = config.network;
  // The class subkey named by the 4-character instance carries only NetCfgInstanceId.
  if (SameKey(keyPath, kClassKeyPrefix + n.instance)) {
    if (SameKey(valueName, "NetCfgInstanceId")) return StringValue(n.netCfgInstanceId);
    return std::nullopt;
  }
  // Under the interface key named by NetCfgInstanceId, DhcpServer exists only with DHCP and
  // IPAddress only with static addresses. EnableDHCP exists unless omitEnableDhcp hides it.
  if (!SameKey(keyPath, kTcpipKeyPrefix + n.netCfgInstanceId)) return std::nullopt;
  if (SameKey(valueName, "EnableDHCP") && !n.omitEnableDhcp) return DwordValue(n.dhcp ? 1 : 0);
  if (SameKey(valueName, "DhcpServer") && n.dhcp) return StringValue(n.dhcpServer);
  if (SameKey(valueName, "IPAddress") && !n.dhcp) return MultiStringValue(n.ipAddresses);
  return std::nullopt;
}

}  // namespace sim
