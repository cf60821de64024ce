// COM port numbers of terminals on their ttys: stable for a USB port, never
// shared between terminals present together.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/devices/com_port_numbers.h"

namespace platform {
namespace {

// Builds a tty whose sysfs path, port path and device node all carry the given port path. Cases
// that pass no set-up time use the default 0.
TerminalTty Tty(const std::string& portPath, std::uint64_t initializedUsec = 0) {
  return {"/sys/devices/pci0000:00/0000:00:14.0/usb1/" + portPath, portPath, "/dev/ttyACM-" + portPath,
          initializedUsec};
}

// Keys the numbers by port path, so a test can look up each terminal whatever order AssignComPorts
// returns them in.
std::map<std::string, std::uint16_t> Numbers(const std::vector<TerminalTty>& ttys) {
  std::map<std::string, std::uint16_t> numbers;
  for (const TerminalComPort& port : AssignComPorts(ttys)) numbers[port.tty.portPath] = port.number;
  return numbers;
}

// Port paths (as the kernel names USB ports) whose preferred numbers meet the
// test: found by search, so the test holds whatever the hash is.
std::vector<std::string> PortPathsWhere(std::size_t count, const std::function<bool(std::uint16_t)>& wanted,
                                        std::optional<std::uint16_t> sameAs = std::nullopt) {
  // Walks paths such as "1-1.1.1", then "1-1.1.2", and so on. With sameAs unset, the first path
  // that passes wanted fixes it, and each later path is kept only if it prefers that same number.
  std::vector<std::string> found;
  for (unsigned bus = 1; bus < 64 && found.size() < count; ++bus)
    for (unsigned a = 1; a < 16 && found.size() < count; ++a)
      for (unsigned b = 1; b < 16 && found.size() < count; ++b)
        for (unsigned c = 1; c < 16 && found.size() < count; ++c) {
          const std::string path =
              std::to_string(bus) + "-" + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
          const std::uint16_t n = PreferredComPort(path);
          // For example, if "1-1.1.1" passes and prefers n, n becomes sameAs, and "1-1.1.2" is
          // then taken only if it also prefers n.
          if (wanted(n) && (!sameAs || n == *sameAs || found.empty())) {
            if (found.empty()) sameAs = n;
            found.push_back(path);
          }
        }
  return found;
}

TEST(ComPortNumbers, StayWithTheUsbPortAndInTheirRange) {
  std::set<std::uint16_t> seen;
  for (unsigned bus = 1; bus <= 4; ++bus)
    for (unsigned port = 1; port <= 15; ++port) {
      // Sixty paths, from "1-1" to "4-15".
      const std::string path = std::to_string(bus) + "-" + std::to_string(port);
      const std::uint16_t n = PreferredComPort(path);
      EXPECT_EQ(n, PreferredComPort(std::string(path)));  // the same in every process and call
      EXPECT_GE(n, kFirstTerminalComPort);
      EXPECT_LT(n, kFirstTerminalComPort + kTerminalComPortCount);  // so never 0 nor the network terminal 0x4600
      seen.insert(n);
    }
  EXPECT_GT(seen.size(), 50u);  // ports are spread, not lumped on a few numbers

  // A terminal keeps its number whatever else is plugged in beside it, unless
  // that one wants the same number.
  const std::string mine = "1-1.4";
  const std::uint16_t alone = Numbers({Tty(mine)}).at(mine);
  EXPECT_EQ(alone, PreferredComPort(mine));
  std::vector<TerminalTty> crowd{Tty(mine)};
  for (unsigned port = 1; port <= 7; ++port) {
    const std::string other = "2-" + std::to_string(port);
    // Neighbours that prefer the same number are left out, since they could win it from mine.
    if (PreferredComPort(other) != alone) crowd.push_back(Tty(other));
  }
  EXPECT_EQ(Numbers(crowd).at(mine), alone);
}

TEST(ComPortNumbers, TerminalsThatWantOneNumberNeverShareIt) {
  // Every number passes, so this finds three paths that share one preferred number, whatever that
  // number is.
  const auto colliding = PortPathsWhere(3, [](std::uint16_t) { return true; });
  ASSERT_EQ(colliding.size(), 3u);
  const std::uint16_t wanted = PreferredComPort(colliding[0]);
  ASSERT_EQ(PreferredComPort(colliding[1]), wanted);
  ASSERT_EQ(PreferredComPort(colliding[2]), wanted);
  // The last number of the range wraps round to the first.
  const auto atEnd = PortPathsWhere(2, [](std::uint16_t n) { return n == kFirstTerminalComPort + kTerminalComPortCount - 1; });
  ASSERT_EQ(atEnd.size(), 2u);

  struct Case {
    const char* name;
    std::vector<TerminalTty> ttys;
    std::vector<std::pair<std::string, std::uint16_t>> expected;
  };
  const std::uint16_t last = kFirstTerminalComPort + kTerminalComPortCount - 1;
  // For example, if wanted is 5 and last is 9, next is 6; if wanted equals last, next is the first
  // number of the range.
  const std::uint16_t next = wanted == last ? kFirstTerminalComPort : static_cast<std::uint16_t>(wanted + 1);
  // The smaller initializedUsec wins, so 100 beats 500 in either list order. Without times, the
  // port path that sorts first as a string keeps the wanted number.
  const Case cases[] = {
      {"the terminal udev set up first keeps the number",
       {Tty(colliding[0], 500), Tty(colliding[1], 100)},
       {{colliding[1], wanted}, {colliding[0], next}}},
      {"the same, given in the other order",
       {Tty(colliding[1], 100), Tty(colliding[0], 500)},
       {{colliding[1], wanted}, {colliding[0], next}}},
      {"without set-up times the port path decides",
       {Tty(colliding[1]), Tty(colliding[0])},
       {{std::min(colliding[0], colliding[1]), wanted}, {std::max(colliding[0], colliding[1]), next}}},
      {"a third one takes the number after",
       {Tty(colliding[2], 3), Tty(colliding[1], 2), Tty(colliding[0], 1)},
       {{colliding[0], wanted}, {colliding[1], next}, {colliding[2], next == last ? kFirstTerminalComPort : next + 1}}},
      {"after the last number comes the first",
       {Tty(atEnd[0], 1), Tty(atEnd[1], 2)},
       {{atEnd[0], last}, {atEnd[1], kFirstTerminalComPort}}},
      {"alone again, the later one has its own number",
       {Tty(colliding[0], 500)},
       {{colliding[0], wanted}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto numbers = Numbers(c.ttys);
    // Each tty must get exactly one number, so none is dropped or doubled.
    ASSERT_EQ(numbers.size(), c.expected.size());
    for (const auto& [path, number] : c.expected) EXPECT_EQ(numbers.at(path), number) << path;
  }
}

// 300 terminals, 15 ports on each of 20 buses, are given set-up times in path order.
TEST(ComPortNumbers, ManyTerminalsGetDistinctNumbers) {
  std::vector<TerminalTty> ttys;
  for (unsigned bus = 1; bus <= 20; ++bus)
    for (unsigned port = 1; port <= 15; ++port)
      ttys.push_back(Tty(std::to_string(bus) + "-" + std::to_string(port), bus * 100 + port));
  std::set<std::uint16_t> numbers;
  for (const TerminalComPort& port : AssignComPorts(ttys)) numbers.insert(port.number);
  // An equal count means no two of the 300 terminals share a number.
  EXPECT_EQ(numbers.size(), ttys.size());
}

}  // namespace
}  // namespace platform
