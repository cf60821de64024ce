// The library frame: load and unload, the status block and its lock, the two
// device-change events, and the two exports that touch only these.
#include <array>
#include <atomic>
#include <cstring>

#include "PXTDFUUpgrade.h"
#include "library_threads.h"
#include "platform/sync/critical_section.h"
#include "platform/trace/trace.h"
#include "status_block.h"
#include "stop_request.h"

namespace pxt {
namespace {

// Declared before the load/unload object below so that it outlives it.
platform::CriticalSection statusLock;
std::array<std::uint32_t, 4> upgradeStatusBlock{};  // guarded by statusLock, in StatusValue order

// Read by ConfigurationChange on the caller's thread while load or unload may run.
std::atomic<platform::EventHandle> arrivalEvent{platform::kInvalidEvent};
std::atomic<platform::EventHandle> removalEvent{platform::kInvalidEvent};

std::size_t IndexOf(StatusValue which) { return static_cast<std::size_t>(which); }

void CloseEventHandle(std::atomic<platform::EventHandle>& event) {
  platform::EventHandle old = event.exchange(platform::kInvalidEvent);
  if (old != platform::kInvalidEvent) platform::CloseEvent(old);
}

void SetIfValid(const std::atomic<platform::EventHandle>& event) {
  platform::EventHandle handle = event.load();
  if (handle != platform::kInvalidEvent) platform::SetEvent(handle);
}

// Stands in for the system's process attach and detach of the library.
struct LibraryLifetime {
  LibraryLifetime() { LibraryAttach(); }
  ~LibraryLifetime() { LibraryDetach(); }
  LibraryLifetime(const LibraryLifetime&) = delete;
  LibraryLifetime& operator=(const LibraryLifetime&) = delete;
};
const LibraryLifetime libraryLifetime;

}  // namespace

void SetStatusValue(StatusValue which, std::uint32_t value) {
  platform::CriticalSectionLock lock(statusLock);
  upgradeStatusBlock[IndexOf(which)] = value;
  platform::trace::StatusWrite(static_cast<unsigned>(IndexOf(which)), value, false);
}

void AddStatusValue(StatusValue which, std::uint32_t amount) {
  platform::CriticalSectionLock lock(statusLock);
  upgradeStatusBlock[IndexOf(which)] += amount;
  platform::trace::StatusWrite(static_cast<unsigned>(IndexOf(which)), amount, true);
}

std::uint32_t StatusValueOf(StatusValue which) {
  platform::CriticalSectionLock lock(statusLock);
  return upgradeStatusBlock[IndexOf(which)];
}

void ResetStatusBlock() {
  for (StatusValue which : {StatusValue::UploadedBytes, StatusValue::DownloadPercent, StatusValue::Phase,
                            StatusValue::StatusCode}) {
    SetStatusValue(which, 0);
  }
}

platform::EventHandle ArrivalEvent() { return arrivalEvent.load(); }
platform::EventHandle RemovalEvent() { return removalEvent.load(); }

void LibraryAttach() {
  // A second attach without detach must not leak the first pair of events.
  CloseEventHandle(removalEvent);
  CloseEventHandle(arrivalEvent);
  ResetStatusBlock();
  arrivalEvent.store(platform::CreateManualResetEvent());
  removalEvent.store(platform::CreateManualResetEvent());
}

void LibraryDetach() {
  // The workers and watches use the events, the status block and the bus:
  // they end before any of it goes. A transfer that can still be stopped
  // (before the terminal's acceptance, or waiting for a terminal that left)
  // is stopped; one that writes to its terminal is waited for.
  (void)EndLibraryThreads([] { (void)RequestStop(); });
  CloseEventHandle(removalEvent);
  CloseEventHandle(arrivalEvent);
}

}  // namespace pxt

extern "C" {

PXT_EXPORT uint32_t PXT_API GetUpgradeStatus(uint32_t* uploadedBytes, uint32_t* downloadPercent, uint32_t* phase,
                                             uint32_t* statusCode) {
  std::array<std::uint32_t, 4> copy;
  {
    platform::CriticalSectionLock lock(pxt::statusLock);
    copy = pxt::upgradeStatusBlock;
  }
  *uploadedBytes = copy[0];
  *downloadPercent = copy[1];
  *phase = copy[2];
  *statusCode = copy[3];
  return 0;
}

PXT_EXPORT uint32_t PXT_API ConfigurationChange(uint32_t eventCode, const void* eventData) {
  if (eventData == nullptr) return 0;
  // The header's second 32-bit field is the device type.
  std::uint32_t deviceType = 0;
  std::memcpy(&deviceType, static_cast<const unsigned char*>(eventData) + sizeof(std::uint32_t),
              sizeof deviceType);
  if (deviceType != PXT_DEVTYP_DEVICEINTERFACE) return 0;
  if (eventCode == PXT_DEVICE_ARRIVAL) {
    pxt::SetIfValid(pxt::arrivalEvent);
  } else if (eventCode == PXT_DEVICE_REMOVE_COMPLETE) {
    pxt::SetIfValid(pxt::removalEvent);
  }
  return 0;
}

}  // extern "C"
