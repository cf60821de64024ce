// The transfer fixture on the Linux backend (VOXA_DEVICE_BUS unset) over one
// emulated USB terminal, with the in-process bus playing the same terminal for
// comparison. Whichever bus is in use, the host's subscription forwards each
// device change to the library and records it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulated_terminal.h"
#include "export_calls.h"
#include "library_threads.h"
#include "platform/devices/device_bus.h"
#include "sim/virtual_bus.h"
#include "transfer_sim_fixture.h"

namespace pxt::test {

// A device change as the host heard it.
struct Notice {
  std::uint32_t code;
  std::string classGuid;
  std::string path;
};

inline std::size_t CountNotices(const std::vector<Notice>& notices, std::uint32_t code, const std::string& classGuid) {
  return static_cast<std::size_t>(std::count_if(notices.begin(), notices.end(), [&](const Notice& n) {
    return n.code == code && n.classGuid == classGuid;
  }));
}

class UsbTerminalFixture : public SimulatedTransfer {
 protected:
  // A fixture selects its bus (UseUsb, UseVirtual) once its own settings are made.
  void SetUp() override {
    Usb();
    SimulatedTransfer::SetUp();
  }

  void TearDown() override {
    EXPECT_TRUE(WaitForLibraryThreads(std::chrono::seconds(60)));
    Usb().Unplug();
    host_.Unsubscribe();
    SimulatedTransfer::TearDown();
  }

  // The bus the setting selects: with VOXA_DEVICE_BUS unset, the Linux backend.
  void UseUsb(platform::DeviceChangeSource source = platform::DeviceChangeSource::UdevMonitor) {
    host_.Unsubscribe();
    Listen(InstallLinuxBus(source));
  }

  // The same terminal on the in-process bus, for comparison.
  std::shared_ptr<sim::VirtualBus> UseVirtual(const sim::TerminalConfig& config) {
    host_.Unsubscribe();
    sim::Scenario scenario;
    scenario.terminals = {config};
    auto bus = std::make_shared<sim::VirtualBus>(scenario);
    PrepareVirtual(*bus, config);
    platform::InstallBus(bus);
    Listen(bus);
    return bus;
  }

  // What a fixture adds to the in-process bus before it is installed.
  virtual void PrepareVirtual(sim::VirtualBus& /*bus*/, const sim::TerminalConfig& /*config*/) {}
  // Each device change, on the bus's thread, before it is recorded.
  virtual void Heard(platform::DeviceBus& /*bus*/, const Notice& /*notice*/) {}

  std::vector<Notice> Notices() {
    std::lock_guard lock(noticesMutex_);
    return notices_;
  }

  // Waits (up to 5 s) until the host has heard of count changes in all.
  void WaitForNotices(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Notices().size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // Waits (up to 10 s) until done holds for the changes heard after the first
  // `since`; whether it did.
  bool WaitUntilHeard(std::size_t since, const std::function<bool(const std::vector<Notice>&)>& done) {
    const auto holds = [&] {
      const auto notices = Notices();
      return done({notices.begin() + static_cast<std::ptrdiff_t>(std::min(since, notices.size())), notices.end()});
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!holds() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return holds();
  }

 private:
  void Listen(std::shared_ptr<platform::DeviceBus> bus) {
    host_.Subscribe(std::move(bus), [this](platform::DeviceBus& on, std::uint32_t code, const std::string& cls,
                                           const std::string& path) {
      const Notice notice{code, cls, path};
      Heard(on, notice);
      std::lock_guard lock(noticesMutex_);
      notices_.push_back(notice);
    });
  }

  HostSubscription host_;
  std::mutex noticesMutex_;
  std::vector<Notice> notices_;
};

}  // namespace pxt::test
