// The address of a terminal attached as a USB network adapter, derived from
// the host's TCP/IP settings for that adapter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pxt {

// instance: the adapter's 4-character instance (e.g. "0012"). address: out
// buffer of *size bytes; *size becomes the length written or needed, NUL
// included. 0; the registry's error code; -1 when the settings hold no usable
// terminal address; 14 when the buffer is too small.
std::int32_t GetAdapterTerminalAddress(const char* instance, char* address, std::uint32_t* size);

// The terminal's address from the adapter's DhcpServer (dhcp) or first
// IPAddress (fixed: the next address). A text without '.' or whose last part
// is not a decimal number is no address, nor is a fixed address ending above 254.
std::optional<std::string> TerminalAddressFromSetting(bool dhcp, const std::string& setting);

}  // namespace pxt
