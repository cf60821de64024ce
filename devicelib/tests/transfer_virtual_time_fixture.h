// Transfers against simulated terminals on a virtual clock: budgets of minutes
// pass at once, the simulator's timers act at exact virtual times, and a test
// can schedule its own actions (a stop, an unplug) at a virtual moment or
// after a chosen driver request.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <functional>
#include <span>
#include <thread>
#include <utility>

#include "platform/sync/clock.h"
#include "platform/sync/virtual_clock.h"
#include "transfer_sim_fixture.h"

namespace pxt::test {

// Hands every request to the simulator and then delivers at once what it
// caused (removal events, device changes), as a driver would report them, on
// the requesting thread; timed transitions come from the virtual clock. A
// test may act after each request, on the requesting thread.
class PromptDeliveryBus : public ForwardingBus {
 public:
  using AfterRequest = std::function<void(std::uint32_t code, sim::VirtualBus& simulator)>;
  explicit PromptDeliveryBus(std::shared_ptr<sim::VirtualBus> bus, AfterRequest after = {})
      : ForwardingBus(std::move(bus)), after_(std::move(after)) {}

 protected:
  void AfterIoControl(std::uint32_t code) override {
    Simulator().RunDue();
    if (after_) after_(code, Simulator());
  }

 private:
  AfterRequest after_;
};

// The virtual clock, except that the test's own thread, which starts transfers,
// gives the library's threads real time to start before its waits jump ahead.
// Every other thread waits on virtual time alone: only the simulator's timers
// end its waits, so outcomes do not hang on how fast threads run.
class StarterGraceClock final : public platform::Clock {
 public:
  explicit StarterGraceClock(platform::VirtualClock& clock) : clock_(clock) {}
  std::uint64_t NowMs() override { return clock_.NowMs(); }
  void SleepMs(std::uint32_t ms) override { clock_.SleepMs(ms); }
  platform::WaitResult Wait(platform::EventHandle event, std::uint32_t timeoutMs) override {
    return WaitAll(std::span(&event, 1), timeoutMs);
  }
  platform::WaitResult WaitAll(std::span<const platform::EventHandle> events, std::uint32_t timeoutMs) override {
    if (std::this_thread::get_id() == starter_ && timeoutMs != 0 && timeoutMs != platform::kInfinite) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < until) {
        const platform::WaitResult now = clock_.WaitAll(events, 0);
        if (now != platform::WaitResult::TimedOut) return now;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return clock_.WaitAll(events, timeoutMs);
  }

 private:
  platform::VirtualClock& clock_;
  const std::thread::id starter_ = std::this_thread::get_id();
};

// How many requests of the terminal's record start with prefix.
inline std::size_t CountRequests(const sim::Terminal& t, const std::string& prefix) {
  return static_cast<std::size_t>(std::count_if(t.Requests().begin(), t.Requests().end(),
                                                [&prefix](const auto& r) { return r.text.rfind(prefix, 0) == 0; }));
}

class VirtualTimeTransfer : public SimulatedTransfer {
 protected:
  void SetUp() override {
    SimulatedTransfer::SetUp();
    platform::InstallClock(&starterClock_);
  }
  void TearDown() override {
    SimulatedTransfer::TearDown();
    platform::InstallClock(nullptr);
  }

  void LoadVirtual(std::vector<sim::TerminalConfig> terminals, PromptDeliveryBus::AfterRequest after = {}) {
    Load(std::move(terminals), {.busThread = false, .virtualClock = &clock_});
    promptBus_ = std::make_shared<PromptDeliveryBus>(bus_, std::move(after));
    platform::InstallBus(promptBus_);
  }
  void LoadVirtual(sim::TerminalConfig terminal, PromptDeliveryBus::AfterRequest after = {}) {
    LoadVirtual(std::vector<sim::TerminalConfig>{std::move(terminal)}, std::move(after));
  }

  std::uint32_t StartVirtual(const std::vector<std::uint8_t>& image, const std::filesystem::path* backup) {
    return Start(image, backup);
  }

  // A whole upgrade without backup that must end well: the terminal got the image.
  void ExpectCleanUpgrade() {
    const auto image = FirmwareImage(640);
    ASSERT_EQ(StartVirtual(image, nullptr), 0u);
    EXPECT_EQ(Finish(), (StatusBlock{0, 100, UPG_PHASE_DONE, UPG_ST_OK}));
    ExpectReceived(image);
  }

  platform::VirtualClock clock_{platform::VirtualClock::kNoGrace};
  StarterGraceClock starterClock_{clock_};
  std::shared_ptr<PromptDeliveryBus> promptBus_;  // the bus LoadVirtual installed
};

}  // namespace pxt::test
