// COM port numbers of terminals attached as USB virtual COM ports on Linux.
//
// Linux names the line /dev/ttyACMn in the order devices come; we need a
// number that stays with the terminal. It is derived from the USB port the
// terminal sits in, so it survives a replug into the same port, and it is
// never shared: when two terminals want the same number, the one that came
// first keeps it and the other takes the next free one. The device bus names
// the terminal "(COMn)" with it and CTVOX32 finds the tty of COMn with it;
// both ask this one place. docs/usb-com.md tells the rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr std::uint16_t kFirstTerminalComPort = 1000;
inline constexpr std::uint16_t kTerminalComPortCount = 9000;  // COM1000 to COM9999

// A terminal's tty as udev shows it.
struct TerminalTty {
  std::string usbSysPath;  // the terminal's USB device in sysfs
  std::string portPath;    // its USB port: the device's sysfs name, e.g. "1-1.4"
  std::string devNode;     // e.g. /dev/ttyACM0
  std::uint64_t initializedUsec = 0;  // when udev set the device up; 0 when unknown
};

struct TerminalComPort {
  TerminalTty tty;
  std::uint16_t number = 0;
};

// The number a terminal in this USB port asks for.
std::uint16_t PreferredComPort(std::string_view portPath);

// Numbers for the terminals present together: each its preferred number
// unless an earlier terminal (set up by udev before it; by port path when
// that does not tell) holds it, then the next free one. The order of the
// input does not matter.
std::vector<TerminalComPort> AssignComPorts(std::vector<TerminalTty> ttys);

// Every terminal (USB vendor 0x0780) with a tty, numbered; from udev.
std::vector<TerminalComPort> ListTerminalComPorts();

// The device node of COMn, when a present terminal has that number.
std::optional<std::string> TerminalComPortNode(std::uint16_t number);

}  // namespace platform
