/*
 * Picks the bus for tracing purposes: replay creation is handed straight to ReplayBusFromSetting,
 * and a bus is wrapped in a TracingBus only while tracing is enabled.
 */
#include "platform/devices/replay_bus.h"
#include "platform/devices/tracing_bus.h"
#include "platform/trace/trace.h"
#include "trace_selection.h"

namespace platform {

std::shared_ptr<DeviceBus> CreateReplayBus(const std::string& path) { return ReplayBusFromSetting(path); }

std::shared_ptr<DeviceBus> TracedIfAsked(std::shared_ptr<DeviceBus> bus) {
  if (!trace::Enabled()) return bus;
  return std::make_shared<TracingBus>(std::move(bus));
}

}  // namespace platform
