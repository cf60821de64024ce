// Which DeviceBus the process uses: one installed in process (tests), else the
// backend named by VOXA_DEVICE_BUS, chosen once on first use: unset is the
// real system, "empty" a bus without devices, "sim:PATH" a running voxa-sim
// (at a Unix socket, or "sim:tcp:127.0.0.1:PORT" over loopback TCP),
// "replay:TRACE" a recorded trace. With VOXA_TRACE set, the bus is traced.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/devices/device_bus.h"
#include "platform/devices/empty_bus.h"
#include "platform/devices/linux_usb_bus.h"
#include "platform/devices/replay_bus.h"
#include "platform/devices/sim_client_bus.h"
#include "platform/devices/tracing_bus.h"
#include "platform/trace/trace.h"

namespace platform {
namespace {

std::mutex busMutex;
std::shared_ptr<DeviceBus> currentBus;  // guarded by busMutex

std::shared_ptr<DeviceBus> BusFromSetting() {
  const char* setting = std::getenv("VOXA_DEVICE_BUS");
  if (setting == nullptr || *setting == '\0') {
    if (auto bus = CreateLinuxUsbBus()) return bus;
    std::fprintf(stderr, "The USB device layer (udev, libusb) cannot be used; no terminals will be found\n");
    return std::make_shared<EmptyBus>();
  }
  constexpr std::string_view kSimPrefix = "sim:";
  std::string_view value(setting);
  if (value == "empty") return std::make_shared<EmptyBus>();
  constexpr std::string_view kReplayPrefix = "replay:";
  if (value.substr(0, kReplayPrefix.size()) == kReplayPrefix) {
    if (auto bus = ReplayBusFromSetting(std::string(value.substr(kReplayPrefix.size())))) return bus;
    return std::make_shared<EmptyBus>();
  }
  if (value.substr(0, kSimPrefix.size()) == kSimPrefix) {
    std::string socketPath(value.substr(kSimPrefix.size()));
    // "sim:tcp:127.0.0.1:PORT": the simulator over loopback TCP.
    constexpr std::string_view kTcpPrefix = "tcp:";
    if (socketPath.compare(0, kTcpPrefix.size(), kTcpPrefix) == 0) {
      std::string endpoint = socketPath.substr(kTcpPrefix.size());
      if (auto bus = CreateSimClientBusTcp(endpoint)) return bus;
      std::fprintf(stderr, "VOXA_DEVICE_BUS: cannot reach the simulator at tcp:%s (a loopback address and port); "
                   "no devices will be found\n", endpoint.c_str());
      return std::make_shared<EmptyBus>();
    }
    if (auto bus = CreateSimClientBus(socketPath)) return bus;
    std::fprintf(stderr, "VOXA_DEVICE_BUS: cannot reach the simulator at '%s'; no devices will be found\n",
                 socketPath.c_str());
  } else {
    std::fprintf(stderr,
                 "VOXA_DEVICE_BUS: unknown value '%s' (expected sim:PATH, sim:tcp:127.0.0.1:PORT, replay:TRACE or empty); "
                 "no devices will be found\n",
                 setting);
  }
  return std::make_shared<EmptyBus>();
}

}  // namespace

std::shared_ptr<DeviceBus> CurrentBus() {
  std::lock_guard lock(busMutex);
  if (!currentBus) {
    currentBus = BusFromSetting();
    if (trace::Enabled()) currentBus = std::make_shared<TracingBus>(currentBus);
  }
  return currentBus;
}

void InstallBus(std::shared_ptr<DeviceBus> bus) {
  std::lock_guard lock(busMutex);
  currentBus = std::move(bus);  // null: the setting is read again on next use
}

}  // namespace platform
