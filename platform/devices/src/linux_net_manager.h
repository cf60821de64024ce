// NetworkManager's view of an interface's DHCP lease, asked of nmcli: its
// own lease files do not always name the server. nmcli is run without a
// shell, with the interface name as one argument, and for a bounded time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "linux_net_lease.h"

namespace platform {

// `nmcli -t -f DHCP4 device show NAME`: lines "DHCP4.OPTION[n]:key = value";
// the lease is ip_address with dhcp_server_identifier.
std::optional<DhcpLease> ParseNmcliDhcpOptions(std::string_view output);

// Runs root/usr/bin/nmcli when it is there (root: as for the lease files).
// Nothing when it is missing, fails, or takes longer than two seconds.
std::optional<DhcpLease> AskNetworkManager(const std::string& root, const std::string& interfaceName);

}  // namespace platform
