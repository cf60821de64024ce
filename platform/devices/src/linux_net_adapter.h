// Terminals attached as USB network adapters (cdc_ether, rndis_host): a
// family USB device with a network interface below it is presented as a
// network adapter with an instance of our own, and the TCP/IP values the
// library reads for that adapter are answered from what Linux knows of the
// interface: its IPv4 addresses (netlink) and the DHCP leases of the host's
// network managers.
//
//   driver key  {4D36E972-E325-11CE-BFC1-08002BE10318}\IIII   IIII: ifindex, 4 hex digits
//   ...\Class\{4D36E972-...}\IIII          NetCfgInstanceId = {XXXXXXXX-0000-0000-0000-000000000000}
//   ...\Tcpip\Parameters\Interfaces\{XXXXXXXX-...}             EnableDHCP, DhcpServer, IPAddress
#pragma once

#include <libudev.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "linux_net_addresses.h"
#include "linux_net_lease.h"
#include "linux_usb_discovery.h"
#include "platform/devices/device_bus.h"

namespace platform {

// What the host's TCP/IP settings for the adapter amount to.
struct AdapterTcpip {
  bool known = false;  // false: no EnableDHCP (no address, nothing to go by)
  bool dhcp = false;
  std::optional<Ipv4> dhcpServer;     // dhcp: the server of a lease in force
  std::vector<Ipv4> fixedAddresses;   // not dhcp: the host's addresses, first first
};

// A lease is in force when the interface holds its address now; a dynamic
// address without such a lease is DHCP with an unknown server (the next
// address would be a guess); only permanent addresses make a fixed setting.
AdapterTcpip DecideAdapterTcpip(const std::vector<InterfaceAddress>& addresses, const std::vector<DhcpLease>& leases);

// The network interface of a family USB device itself (not of a device behind
// it), if it has one: its index and name (the first by index when there are several).
struct TerminalNetInterface {
  unsigned index = 0;
  std::string name;
};
std::optional<TerminalNetInterface> FindTerminalNetInterface(udev_device* usbDevice);

// Makes a record of a USB device with a network interface a network adapter:
// only the USB device class is published, with the adapter's driver key.
void PresentAsNetworkAdapter(udev_device* usbDevice, UsbDeviceRecord& record);

// The family USB device above a network interface (for udev's "add" of the
// interface, which comes after the USB device's own); nullptr for any other.
udev_device* TerminalUsbDeviceOfNetInterface(udev_device* netDevice);

// The family USB device whose network interface has this index; null for any other.
UdevPtr<udev_device> TerminalUsbDeviceOfInterfaceIndex(udev* context, unsigned interfaceIndex);

// A registry key of one of our adapters present now: the adapter's class key
// or its TCP/IP parameters.
struct AdapterKey {
  enum class Kind { Class, Tcpip };
  Kind kind = Kind::Class;
  TerminalNetInterface net;
};

// The adapter a key names, looked up in udev; nothing for any other key.
std::optional<AdapterKey> FindAdapterKey(udev* context, const std::string& keyPath);

// A value under the adapter's key: 0, or 2 when it does not exist (nothing to
// derive it from). Reads the kernel's addresses and the leases and may run
// nmcli, for up to two seconds: callers hold no lock.
std::uint32_t QueryAdapterRegistryValue(const AdapterKey& key, const std::string& valueName, RegistryValue& value);

// The instance and the NetCfgInstanceId of an interface index.
std::optional<std::string> AdapterInstanceOf(unsigned interfaceIndex);
std::string AdapterIdOf(unsigned interfaceIndex);

}  // namespace platform
