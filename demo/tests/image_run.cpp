/*
 * Drives one firmware image through a simulated terminal's DFU cycle for RunImage. Host holds the
 * terminal, a TerminalDriver opened on it and the virtual clock, and every wait sleeps the clock
 * and then lets the terminal advance, so the simulation only moves while the host waits. RunImage
 * requires application mode, then calls LeaveApplication, Download and Manifest in that order.
 * Each step stops at its first failure and returns a text naming it; an empty text means the
 * terminal runs the image.
 */
#include "image_run.h"

#include <algorithm>

#include "platform/devices/driver_contract.h"
#include "sim/terminal_driver.h"

namespace demo_test {
namespace {

// Bounds the detach attempts and the mode waits; busy polling may run a hundred times as many
// rounds.
constexpr int kTries = 10;
const std::vector<std::uint8_t> kAccepted{0x90, 0x00};

struct Status {
  std::uint32_t poll = 0;
  std::uint8_t state = 0xFF;
};

class Host {
 public:
  Host(sim::Terminal& terminal, platform::VirtualClock& clock) : t_(terminal), driver_(terminal), clock_(clock) {}

  bool InMode(sim::Mode mode) const {
    return t_.CurrentPresence().present && t_.CurrentPresence().mode == mode;
  }
  void Wait(std::uint32_t ms) {
    clock_.SleepMs(ms);
    t_.Advance();
  }
  sim::DriverReply Request(std::uint32_t code, std::vector<std::uint8_t> input = {}, std::uint32_t capacity = 0) {
    return driver_.Request(code, input, capacity);
  }
  Status GetStatus() {
    const sim::DriverReply r = Request(IOCTL_DFU_GETSTATUS, {}, 6);
    if (r.error != 0 || r.output.size() != 6) return {};
    // Bytes 1 to 3 of the six-byte status are the poll wait, least significant first, and byte 4
    // is the state: 0x10 0x00 0x00 gives 16 ms. An error or a short reply yields the default state
    // 0xFF, which ends PollWhileBusy and fails every state check below.
    return {static_cast<std::uint32_t>(r.output[1] | r.output[2] << 8 | r.output[3] << 16), r.output[4]};
  }
  // Polls, waiting as long as the terminal asks, until it is no longer busy.
  Status PollWhileBusy() {
    Status s = GetStatus();
    for (int i = 0; i < kTries * 100 && s.state == DFU_STATE_DNBUSY; ++i) {
      Wait(s.poll);
      s = GetStatus();
    }
    return s;
  }
  // Waits until the terminal is back on the bus in the given mode.
  bool AwaitMode(sim::Mode mode) {
    // Waits at least 50 ms a round, so a terminal configured with no re-enumeration delay still
    // sees the clock advance.
    for (int i = 0; i < kTries && !InMode(mode); ++i) Wait(std::max<std::uint32_t>(t_.Config().dfu.reenumerationDelay, 50));
    return InMode(mode);
  }

  bool LeaveApplication() {
    const sim::TerminalConfig& c = t_.Config();
    for (int i = 0; i < kTries; ++i) {
      if (c.attach == sim::AttachKind::Driver) {
        const std::uint16_t timeout = c.dfu.detachTimeout;
        // The detach timeout goes low byte first, and only an output of exactly 90 00 counts as
        // accepted; anything else is tried again, up to kTries times. A terminal still in
        // application mode after accepting is bus-reset so it re-enumerates in DFU mode.
        if (Request(IOCTL_DFU_DETACH, {static_cast<std::uint8_t>(timeout), static_cast<std::uint8_t>(timeout >> 8)}, 2)
                .output == kAccepted) {
          if (InMode(sim::Mode::Application)) Request(IOCTL_DFU_BUS_RESET);
          return AwaitMode(sim::Mode::Dfu);
        }
      } else if (t_.HandleCtApiCommand({0x20, 0x51, 0x00, 0x10}) == kAccepted) {
        return AwaitMode(sim::Mode::Dfu);
      }
    }
    return false;
  }

  std::string Download(const std::vector<std::uint8_t>& image) {
    const std::size_t size = t_.Config().dfu.transferSize;
    // Blocks are transferSize bytes and the last one is shorter: a 1000-byte image with size 256
    // goes as 256, 256, 256 and 232 bytes. Each block must reach DNLOAD_IDLE before the next is
    // sent.
    for (std::size_t offset = 0; offset < image.size(); offset += size) {
      const auto begin = image.begin() + static_cast<std::ptrdiff_t>(offset);
      const auto end = image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), offset + size));
      if (Request(IOCTL_DFU_TRANSFER, std::vector<std::uint8_t>(begin, end)).error != 0)
        return "block at " + std::to_string(offset) + " refused";
      if (PollWhileBusy().state != DFU_STATE_DNLOAD_IDLE) return "block at " + std::to_string(offset) + " failed";
    }
    // An empty transfer after the last block tells the terminal the download is complete.
    if (Request(IOCTL_DFU_TRANSFER).error != 0) return "end of download refused";
    return {};
  }

  std::string Manifest() {
    const Status s = GetStatus();
    if (s.state != DFU_STATE_MANIFEST && s.state != DFU_STATE_DFU_IDLE) return "no manifestation";
    // Waits the poll time the status asked for before the terminal is expected to have finished
    // manifesting.
    Wait(s.poll);
    const std::uint8_t attributes = t_.Config().dfu.attributes;
    if ((attributes & DFU_ATTR_MANIFEST_TOLERANT) != 0 && GetStatus().state != DFU_STATE_DFU_IDLE)
      return "not idle after manifestation";
    // A will-detach terminal that cannot go on resets itself; others wait for the host.
    if ((attributes & DFU_ATTR_MANIFEST_TOLERANT) != 0 || (attributes & DFU_ATTR_WILL_DETACH) == 0)
      Request(IOCTL_DFU_BUS_RESET);
    return AwaitMode(sim::Mode::Application) ? "" : "the terminal did not start its application";
  }

 private:
  sim::Terminal& t_;
  sim::TerminalDriver driver_;  // the terminal's driver, as the library reaches it
  platform::VirtualClock& clock_;
};

}  // namespace

std::string RunImage(sim::Terminal& terminal, const std::vector<std::uint8_t>& image, platform::VirtualClock& clock) {
  Host host(terminal, clock);
  if (!host.InMode(sim::Mode::Application)) return "not in application mode";
  if (!host.LeaveApplication()) return "the terminal did not leave its application for DFU mode";
  if (std::string error = host.Download(image); !error.empty()) return error;
  return host.Manifest();
}

}  // namespace demo_test
