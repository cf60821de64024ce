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

// Tells of IPv4 addresses added to interfaces: a terminal's interface gets
// its address (from the terminal's DHCP server) seconds after it appeared.
class AddressWatch {
 public:
  AddressWatch();
  ~AddressWatch();
  AddressWatch(const AddressWatch&) = delete;
  AddressWatch& operator=(const AddressWatch&) = delete;

  // To poll for input; -1 when the kernel cannot be listened to.
  int Fd() const { return fd_; }
  // The indexes of interfaces that got an address, from what has arrived.
  std::vector<unsigned> TakeNewAddresses();

 private:
  int fd_ = -1;
};

}  // namespace platform
