// The IPv4 addresses of a network interface, asked of the kernel over
// netlink: getifaddrs does not tell an address a DHCP client put there (it
// has a lifetime) from one configured by hand.
#pragma once

#include <vector>

#include "linux_net_lease.h"

namespace platform {

// One IPv4 address of an interface. A dynamic one has a lifetime (a DHCP
// client put it there); a permanent one was configured by hand.
struct InterfaceAddress {
  Ipv4 address = 0;
  bool dynamic = false;
  bool operator==(const InterfaceAddress&) const = default;
};

// The interface's IPv4 addresses in the kernel's order (the first is the
// primary); empty when there are none or netlink cannot be asked.
std::vector<InterfaceAddress> ReadInterfaceAddresses(unsigned interfaceIndex);

}  // namespace platform
