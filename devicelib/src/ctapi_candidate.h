// How a family device on the USB device interface class is reached when the
// vendor driver does not serve it: as a USB network adapter or a COM port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/devices/device_bus.h"

namespace pxt {

// A driver key under the network adapter setup class, as read into a 64-byte buffer.
bool IsNetworkAdapterDriverKey(const std::optional<std::string>& driverKey);
// The 4 characters after the driver key's first backslash (e.g. "0012").
std::optional<std::string> AdapterInstance(const std::string& driverKey);
// The terminal's address from the adapter's TCP/IP settings, if there is one.
std::optional<std::string> AdapterTerminalAddress(const std::string& instance);
// The 16 hexadecimal digits of the serial number in the interface path,
// 18 characters after "vid_0780", lower-cased; nullopt when they are not there.
std::optional<std::string> PathSerialDigits(const std::string& interfacePath);
// COMn from the friendly name: the first digit run after the first "com";
// 0 when there is none (or it does not fit a terminal number).
std::uint16_t ComPortNumber(const std::optional<std::string>& friendlyName);

struct CtApiCandidate {
  std::uint16_t terminalNumber = 0;  // 0: not reachable through the CT-API
  std::string address;               // network adapter only
};

// Classifies one family device. A network adapter with an address gets the
// network terminal number, and its address is registered with the CT-API
// library; a COM port gets its port number; anything else is no candidate.
CtApiCandidate ClassifyCtApiCandidate(const platform::InterfaceInfo& info);

// Registers address for the network terminal number (CT_set_tcp_parms).
// False when the address does not fit the block's address field.
bool RegisterNetworkTerminal(const std::string& address);

}  // namespace pxt
