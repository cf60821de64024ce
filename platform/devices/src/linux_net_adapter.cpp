/*
 * Presents a family USB device's network interface as a registry-style network adapter. The kernel
 * interface index becomes both the four-hex-digit instance under the adapter class key and the
 * first group of a made-up NetCfgInstanceId. FindAdapterKey recovers the index from either key
 * path and confirms the interface is still present under a family USB device.
 * QueryAdapterRegistryValue then answers the instance id, or TCP/IP values decided from the
 * interface's current addresses and DHCP leases. Index lookups go through udev and are confirmed
 * against the kernel's own index-to-name table.
 */
#include "linux_net_adapter.h"

#include <net/if.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "linux_net_manager.h"
#include "linux_usb_owner.h"
#include "platform/devices/driver_contract.h"
#include "platform/devices/error_codes.h"

namespace platform {
namespace {

constexpr char kAdapterClassKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\" VOXA_GUID_NET_ADAPTER_CLASS "\\";
constexpr char kTcpipInterfacesKey[] = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\";
// Interface indexes above this have no four-digit instance, so they are never presented as
// adapters.
constexpr unsigned kLargestInstance = 0xFFFF;  // four hex digits
constexpr std::size_t kInstanceLength = 4;

std::string UpperCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Matches the prefix without regard to case and needs at least one character after it. The rest
// keeps the caller's case and may still hold deeper subkeys, which the index parsers reject by
// length.
bool StartsWithKey(const std::string& keyPath, const char* prefix, std::string& rest) {
  const std::string upper = UpperCase(keyPath);
  const std::string wanted = UpperCase(prefix);
  if (upper.size() <= wanted.size() || upper.compare(0, wanted.size(), wanted) != 0) return false;
  rest = keyPath.substr(wanted.size());
  return true;
}

std::optional<unsigned> ParseHex(const std::string& text) {
  // Accepts at most eight digits, so the value fits a 32-bit unsigned without wrapping; an empty
  // text is no number.
  if (text.empty() || text.size() > 8) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                            : std::toupper(c) - 'A' + 10);
  }
  return value;
}

std::optional<unsigned> IndexOfInstance(const std::string& instance) {
  if (instance.size() != kInstanceLength) return std::nullopt;
  return ParseHex(instance);
}

std::optional<unsigned> IndexOfAdapterId(const std::string& id) {
  // Only the exact form AdapterIdOf makes is accepted. The eight digits after the brace are
  // parsed, then the id is rebuilt from them and compared without regard to case. So
  // "{0000001a-0000-0000-0000-000000000000}" gives 26, while any other tail is refused.
  if (id.size() != AdapterIdOf(0).size()) return std::nullopt;
  const auto index = ParseHex(id.substr(1, 8));
  if (!index || UpperCase(AdapterIdOf(*index)) != UpperCase(id)) return std::nullopt;
  return index;
}

bool IsFamilyUsbDevice(udev_device* device) {
  const char* vendor = udev_device_get_sysattr_value(device, "idVendor");
  if (vendor == nullptr) return false;
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, "%04x", VOXA_USB_VENDOR_ID);
  // The attribute may end in a newline; requiring the end or a newline right after four digits
  // keeps a longer value from matching on its first four.
  return std::strncmp(vendor, wanted, 4) == 0 && (vendor[4] == '\0' || vendor[4] == '\n');
}

// The interface udev shows, when the kernel has it under the same name.
std::optional<TerminalNetInterface> NetInterfaceOf(udev_device* netDevice) {
  const char* indexText = udev_device_get_sysattr_value(netDevice, "ifindex");
  const char* name = udev_device_get_sysname(netDevice);
  if (indexText == nullptr || name == nullptr) return std::nullopt;
  char* end = nullptr;
  const unsigned long index = std::strtoul(indexText, &end, 10);
  // Index 0 names no interface, and indexes above kLargestInstance have no instance.
  if (end == indexText || index == 0 || index > kLargestInstance) return std::nullopt;
  char kernelName[IF_NAMESIZE] = {};
  // The kernel must still hold this index under the name udev gives, so a renamed or replaced
  // interface is not taken for this one.
  if (::if_indextoname(static_cast<unsigned>(index), kernelName) == nullptr || std::strcmp(kernelName, name) != 0)
    return std::nullopt;
  return TerminalNetInterface{static_cast<unsigned>(index), name};
}

// The family's network interface with this index, if there is one now.
UdevPtr<udev_device> FamilyNetDeviceByIndex(udev* context, unsigned index) {
  UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context));
  if (!enumerate) return nullptr;
  udev_enumerate_add_match_subsystem(enumerate.get(), "net");
  // Matching on ifindex narrows the scan; the loop still keeps only interfaces under a family USB
  // device and checks the index again through the kernel.
  udev_enumerate_add_match_sysattr(enumerate.get(), "ifindex", std::to_string(index).c_str());
  udev_enumerate_scan_devices(enumerate.get());
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    UdevPtr<udev_device> net(udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
    if (!net || TerminalUsbDeviceOfNetInterface(net.get()) == nullptr) continue;
    const auto found = NetInterfaceOf(net.get());
    if (found && found->index == index) return net;
  }
  return nullptr;
}

std::optional<TerminalNetInterface> FamilyNetInterfaceByIndex(udev* context, unsigned index) {
  UdevPtr<udev_device> net = FamilyNetDeviceByIndex(context, index);
  return net ? NetInterfaceOf(net.get()) : std::nullopt;
}

RegistryValue StringValue(const std::string& text) {
  RegistryValue value;
  value.type = RegistryType::String;
  value.bytes.assign(text.begin(), text.end());
  value.bytes.push_back(0);
  return value;
}

RegistryValue DwordValue(std::uint32_t number) {
  RegistryValue value;
  value.type = RegistryType::Dword;
  // Four bytes, least significant first: 1 becomes 01 00 00 00.
  for (int i = 0; i < 4; ++i) value.bytes.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
  return value;
}

RegistryValue MultiStringValue(const std::vector<Ipv4>& addresses) {
  RegistryValue value;
  value.type = RegistryType::MultiString;
  for (Ipv4 address : addresses) {
    const std::string text = FormatIpv4(address);
    value.bytes.insert(value.bytes.end(), text.begin(), text.end());
    value.bytes.push_back(0);
  }
  // Each address ends in a NUL, and one more NUL ends the list: two addresses give A, NUL, B, NUL,
  // NUL.
  value.bytes.push_back(0);
  return value;
}

std::uint32_t AnswerTcpip(const AdapterTcpip& tcpip, const std::string& valueName, RegistryValue& value) {
  // Names are compared upper-cased, so "enabledhcp" and "EnableDHCP" ask for the same value.
  const std::string name = UpperCase(valueName);
  // With no address nothing is known, so every value is reported missing, EnableDHCP included.
  if (!tcpip.known) return ERROR_FILE_NOT_FOUND;
  if (name == "ENABLEDHCP") {
    value = DwordValue(tcpip.dhcp ? 1 : 0);
    return ERROR_SUCCESS;
  }
  // DhcpServer exists only for DHCP with a known server, and IPAddress only for a fixed setting
  // with addresses.
  if (name == "DHCPSERVER" && tcpip.dhcp && tcpip.dhcpServer) {
    value = StringValue(FormatIpv4(*tcpip.dhcpServer));
    return ERROR_SUCCESS;
  }
  if (name == "IPADDRESS" && !tcpip.dhcp && !tcpip.fixedAddresses.empty()) {
    value = MultiStringValue(tcpip.fixedAddresses);
    return ERROR_SUCCESS;
  }
  return ERROR_FILE_NOT_FOUND;
}

// The leases kept in files; NetworkManager is asked only when they leave a
// dynamic address without its server (running nmcli costs a process).
std::vector<DhcpLease> LeasesOf(const TerminalNetInterface& net, const std::vector<InterfaceAddress>& addresses) {
  const std::string root = LeaseRootFromEnvironment();
  std::vector<DhcpLease> leases = FindDhcpLeases(root, net.index, net.name);
  const AdapterTcpip fromFiles = DecideAdapterTcpip(addresses, leases);
  // Only the case that would otherwise be answered without a server starts nmcli. Its lease, if
  // any, is appended so that the caller's own DecideAdapterTcpip can match it.
  if (fromFiles.dhcp && !fromFiles.dhcpServer)
    if (auto lease = AskNetworkManager(root, net.name)) leases.push_back(*lease);
  return leases;
}

}  // namespace

AdapterTcpip DecideAdapterTcpip(const std::vector<InterfaceAddress>& addresses, const std::vector<DhcpLease>& leases) {
  AdapterTcpip tcpip;
  // No addresses leaves known false, so the adapter has no TCP/IP values at all.
  if (addresses.empty()) return tcpip;
  tcpip.known = true;
  // The first lease whose address the interface holds decides the outcome: DHCP with that lease's
  // server, whatever the other addresses are.
  for (const DhcpLease& lease : leases) {
    const bool inForce = std::any_of(addresses.begin(), addresses.end(),
                                     [&](const InterfaceAddress& a) { return a.address == lease.address; });
    if (!inForce) continue;
    tcpip.dhcp = true;
    tcpip.dhcpServer = lease.server;
    return tcpip;
  }
  for (const InterfaceAddress& a : addresses) {
    if (a.dynamic) tcpip.dhcp = true;
    else tcpip.fixedAddresses.push_back(a.address);
  }
  if (tcpip.dhcp) tcpip.fixedAddresses.clear();
  return tcpip;
}

std::optional<TerminalNetInterface> FindTerminalNetInterface(udev_device* usbDevice) {
  UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(udev_device_get_udev(usbDevice)));
  if (!enumerate) return std::nullopt;
  udev_enumerate_add_match_subsystem(enumerate.get(), "net");
  // Parent matching returns every net device below the USB device; BelongsToUsbDevice below keeps
  // only those of the device itself.
  udev_enumerate_add_match_parent(enumerate.get(), usbDevice);
  udev_enumerate_scan_devices(enumerate.get());
  std::optional<TerminalNetInterface> first;
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    UdevPtr<udev_device> net(udev_device_new_from_syspath(udev_device_get_udev(usbDevice),
                                                          udev_list_entry_get_name(entry)));
    const char* netPath = net ? udev_device_get_syspath(net.get()) : nullptr;
    const char* usbPath = udev_device_get_syspath(usbDevice);
    if (netPath == nullptr || usbPath == nullptr || !BelongsToUsbDevice(netPath, usbPath)) continue;
    auto found = NetInterfaceOf(net.get());
    // With several interfaces the lowest index wins, so the choice does not depend on enumeration
    // order.
    if (found && (!first || found->index < first->index)) first = std::move(found);
  }
  return first;
}

void PresentAsNetworkAdapter(udev_device* usbDevice, UsbDeviceRecord& record) {
  const auto net = FindTerminalNetInterface(usbDevice);
  if (!net) return;
  const auto instance = AdapterInstanceOf(net->index);
  // An index with no four-digit instance leaves the record as it was.
  if (!instance) return;
  // Its functions belong to the network driver now, not to ours.
  std::erase_if(record.interfaces, [](const PublishedUsbInterface& p) { return p.classGuid != VOXA_GUID_USB_DEVICE; });
  for (PublishedUsbInterface& p : record.interfaces)
    p.info.driverKey = std::string(VOXA_GUID_NET_ADAPTER_CLASS) + "\\" + *instance;
  record.netInterface = net->index;
}

udev_device* TerminalUsbDeviceOfNetInterface(udev_device* netDevice) {
  // libudev returns a parent that is owned by netDevice and freed with it, so the result must not
  // outlive netDevice.
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(netDevice, "usb", "usb_device");
  return usb != nullptr && IsFamilyUsbDevice(usb) ? usb : nullptr;
}

UdevPtr<udev_device> TerminalUsbDeviceOfInterfaceIndex(udev* context, unsigned interfaceIndex) {
  UdevPtr<udev_device> net = FamilyNetDeviceByIndex(context, interfaceIndex);
  udev_device* usb = net ? TerminalUsbDeviceOfNetInterface(net.get()) : nullptr;
  // Takes its own reference on the USB parent, because net, which owns it, is released when this
  // function returns.
  return UdevPtr<udev_device>(usb != nullptr ? udev_device_ref(usb) : nullptr);
}

std::optional<AdapterKey> FindAdapterKey(udev* context, const std::string& keyPath) {
  std::string rest;
  std::optional<unsigned> index;
  AdapterKey key;
  if (StartsWithKey(keyPath, kAdapterClassKey, rest)) {
    key.kind = AdapterKey::Kind::Class;
    index = IndexOfInstance(rest);
  } else if (StartsWithKey(keyPath, kTcpipInterfacesKey, rest)) {
    key.kind = AdapterKey::Kind::Tcpip;
    index = IndexOfAdapterId(rest);
  }
  // A key matching neither prefix, or whose remainder is not exactly an instance or an adapter id
  // (a deeper subkey, for example), names no adapter.
  if (!index) return std::nullopt;
  // The index must belong to a family interface present now, so keys of removed adapters are
  // reported missing.
  auto net = FamilyNetInterfaceByIndex(context, *index);
  if (!net) return std::nullopt;
  key.net = std::move(*net);
  return key;
}

std::uint32_t QueryAdapterRegistryValue(const AdapterKey& key, const std::string& valueName, RegistryValue& value) {
  if (key.kind == AdapterKey::Kind::Class) {
    // The class key holds only NetCfgInstanceId, which is rebuilt from the index each time.
    if (UpperCase(valueName) != "NETCFGINSTANCEID") return ERROR_FILE_NOT_FOUND;
    value = StringValue(AdapterIdOf(key.net.index));
    return ERROR_SUCCESS;
  }
  // Addresses and leases are read afresh on every query, so answers follow the interface's current
  // state.
  const std::vector<InterfaceAddress> addresses = ReadInterfaceAddresses(key.net.index);
  return AnswerTcpip(DecideAdapterTcpip(addresses, LeasesOf(key.net, addresses)), valueName, value);
}

std::optional<std::string> AdapterInstanceOf(unsigned interfaceIndex) {
  if (interfaceIndex == 0 || interfaceIndex > kLargestInstance) return std::nullopt;
  char text[8];
  // For example, index 26 gives 001A, which IndexOfInstance parses back to 26.
  std::snprintf(text, sizeof text, "%04X", interfaceIndex);
  return std::string(text);
}

std::string AdapterIdOf(unsigned interfaceIndex) {
  char text[48];
  // The index fills the first group and the rest is fixed zeros; 38 characters plus the NUL fit
  // the buffer for any 32-bit index.
  std::snprintf(text, sizeof text, "{%08X-0000-0000-0000-000000000000}", interfaceIndex);
  return text;
}

}  // namespace platform
