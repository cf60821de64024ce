// Which DeviceBus the process uses: one installed in process (tests), else the
// backend named by VOXA_DEVICE_BUS, chosen once on first use: unset is the
// real system, "empty" a bus without devices, "sim:PATH" a running voxa-sim
// (at a Unix socket, on Linux only, or "sim:tcp:127.0.0.1:PORT" over
// loopback TCP on every system), "replay:TRACE" a recorded trace. With
// VOXA_TRACE set, the bus is traced.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/devices/device_bus.h"
#include "platform/devices/empty_bus.h"
#include "platform/devices/sim_client_bus.h"
#include "system_bus.h"
#include "trace_selection.h"

namespace platform {
namespace {

std::mutex busMutex;
std::shared_ptr<DeviceBus> currentBus;  // guarded by busMutex

std::shared_ptr<DeviceBus> BusFromSetting() {
  const char* setting = std::getenv("VOXA_DEVICE_BUS");
  if (setting == nullptr || *setting == '\0') {
    return CreateSystemBus();
  }
  constexpr std::string_view kSimPrefix = "sim:";
  std::string_view value(setting);
  if (value == "empty") return std::make_shared<EmptyBus>();
  constexpr std::string_view kReplayPrefix = "replay:";
  if (value.substr(0, kReplayPrefix.size()) == kReplayPrefix) {
    if (auto bus = CreateReplayBus(std::string(value.substr(kReplayPrefix.size())))) return bus;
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
    std::fprintf(stderr,
                 "VOXA_DEVICE_BUS: cannot reach the simulator at the Unix socket '%s' (Linux only; "
                 "sim:tcp:127.0.0.1:PORT on every system); no devices will be found\n",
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
  if (!currentBus) currentBus = TracedIfAsked(BusFromSetting());
  return currentBus;
}

void InstallBus(std::shared_ptr<DeviceBus> bus) {
  std::lock_guard lock(busMutex);
  currentBus = std::move(bus);  // null: the setting is read again on next use
}

}  // namespace platform
