// The transfer worker: takes the terminal out of application mode, finds it
// again in DFU mode, runs the DFU transfer and publishes every step in the
// status block, its only way to report.
#include "PXTDFUDriver.h"
#include "PXTDFUUpgrade.h"
#include "detach_exchange.h"
#include "dfu_state_machine.h"
#include "driver_lookup.h"
#include "platform/sync/clock.h"
#include "transfer_job.h"
#include "status_block.h"
#include "stop_request.h"

namespace pxt {
namespace {

constexpr std::uint32_t kLeaveWaitExtraMs = 5000;
constexpr std::uint32_t kArrivalWaitMs = 60000;
constexpr int kReconnectAttempts = 3;
constexpr std::uint32_t kEndWatchWaitMs = 1000;

bool InDfuMode(std::uint16_t productId) { return (productId & 0xFFF0u) == (VOXA_DFU_PRODUCT_ID & 0xFFF0u); }

// Terminals of this product line from release 2.03 on ask for the
// administrator PIN before they leave application mode.
bool AsksForPin(std::uint16_t productId, std::uint16_t release) {
  return (productId & 0xFFF0u) == 0x1300u && release >= 0x0203u;
}

class TransferWorker {
 public:
  explicit TransferWorker(TransferJob& job)
      : watch_(std::move(job.watch)),
        removalEvent_(job.removalEvent),
        arrivalEvent_(job.arrivalEvent),
        device_(std::move(job.device)),
        terminalNumber_(job.terminalNumber),
        backup_(std::move(job.backupFile)),
        image_(job.imageData),
        accessKind_(job.accessKind),
        imageLength_(job.imageLength),
        transferSize_(job.transferSize),
        manifestationTolerant_(job.manifestationTolerant),
        willDetach_(job.willDetach),
        detachTimeout_(job.detachTimeout),
        deviceProductId_(job.deviceProductId),
        dfuProductId_(job.dfuProductId),
        deviceRelease_(job.deviceRelease),
        deviceId_(job.deviceId) {}

  ~TransferWorker() { EndWatch(); }
  TransferWorker(const TransferWorker&) = delete;
  TransferWorker& operator=(const TransferWorker&) = delete;

  void Run() {
    if (InDfuMode(deviceProductId_)) {
      deviceProductId_ = dfuProductId_;  // the application's id, for the backup suffix
      if (!EnterTransferStage(TransferStage::Committed)) {
        GiveUp(UPG_ST_PIN_ABORTED);  // stopped before anything was sent
        return;
      }
    } else if (!LeaveApplicationMode() || !Reconnect()) {
      return;
    }
    Transfer();
  }

 private:
  bool LeaveApplicationMode() {
    platform::ResetEvent(arrivalEvent_);
    platform::ResetEvent(removalEvent_);
    if (AsksForPin(deviceProductId_, deviceRelease_)) SetStatusValue(StatusValue::Phase, UPG_PHASE_PIN_ENTRY);

    DetachOutcome result = DetachOutcome::CtApiFailure;
    if (accessKind_ == ACCESS_DRIVER) {
      result = RunDriverDetachExchange(device_, WatchEventOf(watch_), willDetach_, removalEvent_, detachTimeout_);
    } else if (accessKind_ == ACCESS_CTAPI) {
      result = RunCtApiDetachExchange(terminalNumber_, removalEvent_);
    }
    if (result != DetachOutcome::Accepted) {
      GiveUp(DetachFailureStatus(result));
      return false;
    }

    // The old handle is done with: without a watch it closes here, else the
    // watch closes it as soon as the driver reports the terminal gone.
    device_.reset();
    SetStatusValue(StatusValue::Phase, UPG_PHASE_PREPARE);
    // Nothing more is sent until the terminal is back in DFU mode: a stop may end the waits.
    (void)EnterTransferStage(TransferStage::TerminalAway);
    if (WaitUnlessStopped(removalEvent_, std::uint32_t{detachTimeout_} + kLeaveWaitExtraMs) ==
        StoppableWaitResult::Stopped) {
      GiveUp(UPG_ST_DEVICE_LOST);
      return false;
    }
    return true;
  }

  // The terminal comes back under the vendor driver with a DFU product id.
  bool Reconnect() {
    for (int attempt = 0; attempt < kReconnectAttempts; ++attempt) {
      const StoppableWaitResult arrival = WaitUnlessStopped(arrivalEvent_, kArrivalWaitMs);
      if (arrival == StoppableWaitResult::Stopped) return Stopped();
      if (arrival == StoppableWaitResult::Failed) break;
      if (arrival == StoppableWaitResult::TimedOut) continue;

      const std::uint16_t dfuProduct = VOXA_DFU_PRODUCT_ID;
      std::uint8_t descriptor[kDeviceDescriptorSize] = {};
      DeviceOwner opened = OpenDriverDevice(VOXA_GUID_VENDOR_DRIVER, &dfuProduct, deviceId_.text, descriptor);
      if (!opened.IsOpen()) continue;  // the arrival stays set: next attempt at once

      // The old watch has served; ending it makes sure its thread and handle go.
      EndWatch();
      SharedDevice device = ShareDevice(std::move(opened));
      watch_ = RemovalWatch::Arm(device);
      if (!watch_) break;
      if (platform::WaitForEvent(watch_->Event(), 0) != platform::WaitResult::TimedOut) break;
      if (!EnterTransferStage(TransferStage::Committed)) return Stopped();
      device_ = std::move(device);
      return true;
    }
    GiveUp(UPG_ST_HOST_FAILURE);
    return false;
  }

  // A stop while the terminal was away: nothing more goes to it.
  bool Stopped() {
    GiveUp(UPG_ST_DEVICE_LOST);
    return false;
  }

  void Transfer() {
    DfuSession session;
    session.device = ViewOf(device_);
    session.watchEvent = WatchEventOf(watch_);
    session.arrivalEvent = arrivalEvent_;
    session.backup = &backup_;
    session.image = image_;
    session.imageLength = imageLength_;
    session.transferSize = transferSize_;
    session.manifestationTolerant = manifestationTolerant_;
    session.willDetach = willDetach_;
    session.productId = deviceProductId_;
    const std::uint32_t errorCode = RunDfuStateMachine(session);

    backup_.Close();  // after a failed upload it keeps what was read, without suffix
    device_.reset();   // without a watch the handle closes here
    if (watch_) {
      // A second for the driver to report the terminal gone; then the watch
      // ends, and the final lookup waits until its thread has let go of the
      // handle, whose last share it is: an open handle would otherwise make
      // the terminal look absent (32).
      (void)platform::WaitForEvent(watch_->Event(), kEndWatchWaitMs);
      (void)watch_->EndAndWaitForClose();
    }
    FinishDfuTransfer(errorCode, deviceId_);
  }

  // Ends a worker that never reached the DFU transfer; the phase stays.
  void GiveUp(std::uint32_t statusCode) {
    EndWatch();
    backup_.Close();  // stays on disk, empty
    SetStatusValue(StatusValue::StatusCode, statusCode);
  }

  // Lets go of the device and ends its watch; the last of the two closes it.
  void EndWatch() {
    device_.reset();
    if (!watch_) return;
    watch_->End();
    watch_.reset();
  }

  std::shared_ptr<RemovalWatch> watch_;
  platform::EventHandle removalEvent_;
  platform::EventHandle arrivalEvent_;
  SharedDevice device_;  // ACCESS_DRIVER; shared with the watch
  std::uint16_t terminalNumber_;
  BackupFile backup_;
  const std::uint8_t* image_;
  std::uint32_t accessKind_;
  std::uint32_t imageLength_;
  std::uint32_t transferSize_;
  bool manifestationTolerant_;
  bool willDetach_;
  std::uint16_t detachTimeout_;
  std::uint16_t deviceProductId_;
  std::uint16_t dfuProductId_;
  std::uint16_t deviceRelease_;
  DeviceIdKey deviceId_;
};

}  // namespace

void RunTransferWorker(const std::shared_ptr<TransferJob>& job) {
  if (!job->Take()) return;  // the start gave up on us and has released the job's contents
  {
    TransferWorker worker(*job);
    ResetStatusBlock();
    BeginTransferStages();  // a stop is honoured from the moment the start returns
    platform::SetEvent(job->startedEvent);
    worker.Run();
  }
  EndTransferStages();
}

}  // namespace pxt
