// DHCP leases of the host's network managers, read to learn which server gave
// a terminal's network interface its address: with DHCP the terminal runs
// that server, so the server's address is the terminal's.
//
// Lease files and interface names are outside input: every parser takes
// bytes, keeps to them, and accepts only dotted IPv4 addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// An IPv4 address in host order.
using Ipv4 = std::uint32_t;

// Four decimal parts of 1 to 3 digits, each at most 255, separated by '.';
// nothing before or after.
std::optional<Ipv4> ParseDottedIpv4(std::string_view text);
std::string FormatIpv4(Ipv4 address);

// One lease: the address the host holds and the server that leased it.
struct DhcpLease {
  Ipv4 address = 0;
  Ipv4 server = 0;
  bool operator==(const DhcpLease&) const = default;
};

// systemd-networkd (and NetworkManager's internal client): KEY=VALUE lines,
// ADDRESS= and SERVER_ADDRESS=.
std::optional<DhcpLease> ParseNetworkdLease(std::string_view text);
// dhclient: "lease { ... }" blocks; the last complete one for the interface
// (interface "NAME"; fixed-address; option dhcp-server-identifier) is the
// newest. A block without an interface statement belongs to any interface.
std::optional<DhcpLease> ParseDhclientLeases(std::string_view text, std::string_view interfaceName);
// dhcpcd: the DHCP message itself (BOOTP header, yiaddr, option 54).
std::optional<DhcpLease> ParseDhcpcdLease(std::string_view bytes);

// An interface name fit to be part of a file name: 1 to 15 characters of
// letters, digits, '_', '-' and '.', not "." or "..".
bool IsPlainInterfaceName(std::string_view name);

// Every lease the host's network managers keep for the interface, in the order
// the sources are asked (systemd-networkd, NetworkManager, dhclient, dhcpcd).
// root is put in front of every location (tests; "" on a real system); a file
// that is missing, unreadable or malformed gives nothing.
std::vector<DhcpLease> FindDhcpLeases(const std::string& root, unsigned interfaceIndex,
                                      const std::string& interfaceName);

// The root the lease locations are read under: VOXA_NET_LEASE_ROOT, else "".
std::string LeaseRootFromEnvironment();

}  // namespace platform
