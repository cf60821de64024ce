// How the operating system names a simulated terminal: interface paths,
// hardware IDs, driver keys and the registry values of network adapters.
#pragma once

#include <optional>
#include <string>

#include "platform/devices/device_bus.h"
#include "sim/terminal_config.h"

namespace sim {

// \\?\usb#vid_0780&pid_1300#<instance>#{class guid}, lower case. Without a
// serial number the instance is generated and holds '&'.
std::string InterfacePath(std::uint16_t productId, const std::string& serial, const std::string& terminalName,
                          const std::string& classGuid);
std::string HardwareId(std::uint16_t productId, std::uint16_t bcdDevice);
// Each terminal sits in a USB port of its own, named after it; in DFU mode it
// shows in the same port.
std::string PortLocation(const std::string& terminalName);

// Registry values the bus publishes for a network terminal's adapter.
std::optional<platform::RegistryValue> NetworkRegistryValue(const TerminalConfig& config, const std::string& keyPath,
                                                            const std::string& valueName);
std::string NetworkDriverKey(const TerminalConfig& config);
std::string ComDriverKey(const TerminalConfig& config);

}  // namespace sim
