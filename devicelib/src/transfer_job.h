// What the transfer start hands to the worker thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "backup_file.h"
#include "device_owner.h"
#include "driver_lookup.h"
#include "event_owner.h"
#include "platform/sync/events.h"
#include "removal_watch.h"

namespace pxt {

enum AccessKind : std::uint32_t { ACCESS_DRIVER = 0, ACCESS_CTAPI = 2 };

// The one record of a transfer, from the export to the end of the worker: the
// start fills it as it checks the image and finds the terminal, the worker
// takes it over and runs on it (it replaces the device and its watch when it
// reopens the terminal in DFU mode), and the DFU transfer reads it. Each
// handle in it has its owner, so whichever side lets go of the record last
// leaves nothing open, on any path.
//
// Shared by the start and the worker. The start may give up waiting for the
// worker; the record (with its started event) then lives on until the worker
// has looked at it too, and the handover decides once who owns its contents.
struct TransferJob {
  enum class Handover { Pending, Taken, Abandoned };

  TransferJob() = default;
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

  EventOwner startedEvent;  // set by the worker once it has taken the job
  RemovalWatch watch;       // unarmed for ACCESS_CTAPI or when arming failed
  // The frame's device-change events: the library's, not the job's.
  platform::EventHandle removalEvent = platform::kInvalidEvent;
  platform::EventHandle arrivalEvent = platform::kInvalidEvent;
  SharedDevice device;  // ACCESS_DRIVER; the watch holds a share of it too

  std::uint16_t terminalNumber = 0;  // ACCESS_CTAPI
  BackupFile backupFile;             // closed when no backup is wanted
  const std::uint8_t* imageData = nullptr;  // the wizard's, valid until the worker ends
  std::uint32_t accessKind = ACCESS_DRIVER;
  std::uint32_t imageLength = 0;  // without the suffix: what the terminal receives
  std::uint32_t transferSize = 0;  // never 0: the start refuses such a terminal
  bool manifestationTolerant = false;
  bool willDetach = false;
  std::uint16_t detachTimeout = 0;
  // idProduct of the terminal found; in DFU mode the worker replaces it with
  // dfuProductId, the application's id, which the backup suffix carries.
  std::uint16_t deviceProductId = 0;
  std::uint16_t dfuProductId = 0;  // from a DFU-mode terminal's product string, else 0
  // bcdDevice in application mode, 0 when not known: it tells PIN-protected
  // terminals apart, and is the backup suffix's bcdDevice when the uploaded
  // image holds no version word we can read.
  std::uint16_t deviceRelease = 0;
  RunTerminal terminal;  // the upper-cased device id, and the USB port where the bus names it

  std::atomic<Handover> handover{Handover::Pending};
};

// The worker's body: runs the whole transfer on the calling thread.
void RunTransferWorker(const std::shared_ptr<TransferJob>& job);

}  // namespace pxt
