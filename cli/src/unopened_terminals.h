// Terminals the system shows but this user cannot open. The device library
// lists only terminals it can open and read; one it may not open would go
// unmentioned, and the user would be told that nothing is attached.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "session/device_exports.h"
#include "session/terminal_reader.h"

namespace cli {

struct UnopenedTerminal {
  std::string deviceId;  // from the interface path (its USB serial number)
  std::string path;
  std::error_code error;  // access denied (5), or held by another program (32)
};

// Terminals under the vendor driver, not among those listed, whose open
// fails for access or because another program holds them.
std::vector<UnopenedTerminal> FindUnopenedTerminals(const std::vector<session::ListedTerminal>& listed);

// What the user reads about one, with what to do about it.
std::string UnopenedReason(const UnopenedTerminal& terminal);

// Why the library does not list the terminal with this id: attached but not
// to be opened, or not attached.
std::string MissingTerminalReason(const std::string& deviceId);

// Why the library gave no list at all: its result code (0 when it gave one).
std::uint32_t ListFailure(const session::DeviceExports& exports);

}  // namespace cli
