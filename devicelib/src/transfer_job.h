// What the transfer start hands to the worker thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "backup_file.h"
#include "device_id.h"
#include "device_owner.h"
#include "platform/sync/events.h"
#include "removal_watch.h"

namespace pxt {

enum AccessKind : std::uint32_t { ACCESS_DRIVER = 0, ACCESS_CTAPI = 2 };

// Shared by the start and the worker. The start may give up waiting for the
// worker; the record (with its started event) then lives on until the worker
// has looked at it too, and the handover decides once who owns its contents.
struct TransferJob {
  enum class Handover { Pending, Taken, Abandoned };

  TransferJob() = default;
  ~TransferJob() {
    if (startedEvent != platform::kInvalidEvent) platform::CloseEvent(startedEvent);
  }
  TransferJob(const TransferJob&) = delete;
  TransferJob& operator=(const TransferJob&) = delete;

  // The worker takes the job unless the start has already given it up.
  bool Take() {
    auto expected = Handover::Pending;
    return handover.compare_exchange_strong(expected, Handover::Taken);
  }
  // The start gives the job up unless the worker has already taken it.
  bool Abandon() {
    auto expected = Handover::Pending;
    return handover.compare_exchange_strong(expected, Handover::Abandoned);
  }

  platform::EventHandle startedEvent = platform::kInvalidEvent;
  std::shared_ptr<RemovalWatch> watch;  // null for ACCESS_CTAPI or when arming failed
  platform::EventHandle removalEvent = platform::kInvalidEvent;
  platform::EventHandle arrivalEvent = platform::kInvalidEvent;
  SharedDevice device;  // ACCESS_DRIVER; the watch holds a share of it too

  std::uint16_t terminalNumber = 0;                          // ACCESS_CTAPI
  BackupFile backupFile;
  const std::uint8_t* imageData = nullptr;
  std::uint32_t accessKind = ACCESS_DRIVER;
  std::uint32_t imageLength = 0;
  std::uint32_t transferSize = 0;
  bool manifestationTolerant = false;
  bool willDetach = false;
  std::uint16_t detachTimeout = 0;
  std::uint16_t deviceProductId = 0;
  std::uint16_t dfuProductId = 0;
  std::uint16_t deviceRelease = 0;
  DeviceIdKey deviceId;
  std::optional<std::string> location;  // the USB port the terminal was found in, when the bus names it

  std::atomic<Handover> handover{Handover::Pending};
};

// The worker's body: runs the whole transfer on the calling thread.
void RunTransferWorker(const std::shared_ptr<TransferJob>& job);

}  // namespace pxt
