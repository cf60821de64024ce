// Lease files and interface names come from outside the product: every reader
// must hold for any bytes, and whatever it accepts must be a dotted address
// that formats and parses back to itself. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "linux_net_lease.h"
#include "linux_net_manager.h"

namespace {

void CheckAddress(platform::Ipv4 address) {
  if (platform::ParseDottedIpv4(platform::FormatIpv4(address)) != address) std::abort();
}

void CheckLease(const std::optional<platform::DhcpLease>& lease) {
  if (!lease) return;
  if (lease->address == 0 || lease->server == 0) std::abort();
  CheckAddress(lease->address);
  CheckAddress(lease->server);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: CheckLease(platform::ParseNetworkdLease(text)); break;
    case 1: {
      // The interface name is the text up to the first newline.
      const std::size_t newline = text.find('\n');
      const std::string_view name = text.substr(0, newline);
      if (newline != std::string_view::npos) CheckLease(platform::ParseDhclientLeases(text.substr(newline + 1), name));
      break;
    }
    case 2: CheckLease(platform::ParseDhcpcdLease(text)); break;
    case 3:
      if (auto address = platform::ParseDottedIpv4(text)) CheckAddress(*address);
      break;
    case 4: CheckLease(platform::ParseNmcliDhcpOptions(text)); break;
    default:
      if (platform::IsPlainInterfaceName(text) &&
          (text.find('/') != std::string_view::npos || text == ".." || text.size() > 15))
        std::abort();
      break;
  }
  return 0;
}
