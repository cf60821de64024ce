/*
 * Gives each terminal's tty a COM port number from a fixed range that every process derives the
 * same way: the number is a hash of the port path, and a collision is settled by taking the next
 * free number. Terminals are served earliest first, so an earlier terminal keeps its number when
 * later ones arrive.
 */
#include "platform/devices/com_port_numbers.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace platform {

namespace {

// FNV-1a: small, and the same everywhere, so every process agrees.
std::uint32_t HashText(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

// Steps one number up, wrapping from the last number of the range back to kFirstTerminalComPort.
std::uint16_t NextInRange(std::uint16_t number) {
  return number + 1 < kFirstTerminalComPort + kTerminalComPortCount ? static_cast<std::uint16_t>(number + 1)
                                                                    : kFirstTerminalComPort;
}

// Earlier terminals first; 0 (unknown) counts as earliest, then the port path decides.
bool CameEarlier(const TerminalTty& a, const TerminalTty& b) {
  return std::tie(a.initializedUsec, a.portPath, a.devNode) < std::tie(b.initializedUsec, b.portPath, b.devNode);
}

}  // namespace

std::uint16_t PreferredComPort(std::string_view portPath) {
  return static_cast<std::uint16_t>(kFirstTerminalComPort + HashText(portPath) % kTerminalComPortCount);
}

std::vector<TerminalComPort> AssignComPorts(std::vector<TerminalTty> ttys) {
  std::sort(ttys.begin(), ttys.end(), CameEarlier);
  std::set<std::uint16_t> taken;
  std::vector<TerminalComPort> ports;
  for (TerminalTty& tty : ttys) {
    // Once every number is taken, the probe below would never find a free one, so later terminals
    // get no entry at all.
    if (taken.size() >= kTerminalComPortCount) break;  // more terminals than numbers
    std::uint16_t number = PreferredComPort(tty.portPath);
    while (taken.count(number) != 0) number = NextInRange(number);
    taken.insert(number);
    ports.push_back({std::move(tty), number});
  }
  return ports;
}

}  // namespace platform
