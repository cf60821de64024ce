// The transfer worker: takes the terminal out of application mode, finds it
// again in DFU mode, runs the DFU transfer and publishes every step in the
// status block, its only way to report.
#include <algorithm>

#include "PXTDFUUpgrade.h"
#include "detach_exchange.h"
#include "dfu_state_machine.h"
#include "driver_lookup.h"
#include "driver_requests.h"
#include "final_lookup.h"
#include "leave_loader.h"
#include "platform/devices/driver_contract.h"
#include "platform/sync/clock.h"
#include "status_block.h"
#include "stop_request.h"
#include "transfer_job.h"

namespace pxt {
namespace {

constexpr std::uint32_t kLeaveWaitExtraMs = 5000;
constexpr std::uint32_t kArrivalWaitMs = 60000;
constexpr std::uint32_t kReconnectAttempts = 3;
constexpr std::uint32_t kReconnectBudgetMs = kReconnectAttempts * kArrivalWaitMs;
// A loader that arrived but could not be opened (another program holds it for
// a moment, or the arrival was another device) is tried again after a pause
// that doubles up to its cap, within the reconnect budget.
constexpr std::uint32_t kFirstOpenRetryMs = 250;
constexpr std::uint32_t kMaxOpenRetryMs = 4000;
constexpr std::uint32_t kEndWatchWaitMs = 1000;

// DFU mode is this one product id; its neighbours are other products.
bool InDfuMode(std::uint16_t productId) { return productId == VOXA_DFU_PRODUCT_ID; }

bool InApplicationMode(std::uint8_t state) { return state == DFU_STATE_APP_IDLE || state == DFU_STATE_APP_DETACH; }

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
        terminal_{job.deviceId, std::move(job.location)} {}

  ~TransferWorker() { EndWatch(); }
  TransferWorker(const TransferWorker&) = delete;
  TransferWorker& operator=(const TransferWorker&) = delete;

  void Run() {
    if (InDfuMode(deviceProductId_)) {
      deviceProductId_ = dfuProductId_;  // the application's id, for the backup suffix
      deviceRelease_ = 0;                // the loader's release says nothing of the firmware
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

    SetStatusValue(StatusValue::Phase, UPG_PHASE_PREPARE);
    // Nothing more is sent until the terminal is back in DFU mode: a stop may end the waits.
    (void)EnterTransferStage(TransferStage::TerminalAway);
    if (WaitUnlessStopped(removalEvent_, std::uint32_t{detachTimeout_} + kLeaveWaitExtraMs) ==
        StoppableWaitResult::Stopped) {
      return Stopped();
    }
    if (StillInApplicationMode()) {
      GiveUp(UPG_ST_HOST_FAILURE);  // it will not come back in DFU mode: no need to wait for it
      return false;
    }
    // The old handle is done with: without a watch it closes here, else the
    // watch closes it as soon as the driver reports the terminal gone.
    device_.reset();
    return true;
  }

  // After the detach window (and the reset), a terminal whose watch has not
  // seen it go and that still answers in application mode has not left.
  // The question goes out only if no stop came first, which the next wait then sees.
  bool StillInApplicationMode() {
    if (!device_ || platform::WaitForEvent(WatchEventOf(watch_), 0) != platform::WaitResult::TimedOut) return false;
    if (!EnterTransferStage(TransferStage::Committed)) return false;
    std::uint8_t state = 0xFF;
    const bool inApplication = !DfuGetState(ViewOf(device_), &state) && InApplicationMode(state);
    (void)EnterTransferStage(TransferStage::TerminalAway);
    return inApplication;
  }

  // The terminal comes back under the vendor driver with the DFU product id,
  // within three arrival waits of a minute. An arrival whose open fails does
  // not use up the budget at once: the open is tried again after a pause, or
  // at the next arrival, until the budget is spent.
  bool Reconnect() {
    const std::uint64_t deadline = platform::NowMs() + kReconnectBudgetMs;
    std::uint32_t retryMs = kFirstOpenRetryMs;
    bool arrived = false;
    for (;;) {
      const std::uint64_t now = platform::NowMs();
      if (now >= deadline) break;
      const auto left = static_cast<std::uint32_t>(deadline - now);
      if (arrived) {
        // An open failed: wait a moment, or less when something new arrives.
        platform::ResetEvent(arrivalEvent_);
        const StoppableWaitResult pause = WaitUnlessStopped(arrivalEvent_, std::min(retryMs, left));
        if (pause == StoppableWaitResult::Stopped) return Stopped();
        if (pause == StoppableWaitResult::Failed) break;
        retryMs = std::min(retryMs * 2, kMaxOpenRetryMs);
      } else {
        const StoppableWaitResult arrival = WaitUnlessStopped(arrivalEvent_, std::min(kArrivalWaitMs, left));
        if (arrival == StoppableWaitResult::Stopped) return Stopped();
        if (arrival == StoppableWaitResult::Failed) break;
        if (arrival == StoppableWaitResult::TimedOut) continue;
        arrived = true;
      }

      std::uint8_t descriptor[kDeviceDescriptorSize] = {};
      DeviceOwner opened = OpenLoaderOf(terminal_, descriptor);
      if (!opened.IsOpen()) continue;

      // The old watch has served; ending it makes sure its thread and handle go.
      EndWatch();
      SharedDevice device = ShareDevice(std::move(opened));
      watch_ = RemovalWatch::Arm(device);
      if (!watch_) {
        SendBackUnused(std::move(device));
        if (StopTaken()) return Stopped();
        break;
      }
      if (platform::WaitForEvent(watch_->Event(), 0) != platform::WaitResult::TimedOut) break;
      if (!EnterTransferStage(TransferStage::Committed)) return Stopped();
      device_ = std::move(device);
      return true;
    }
    GiveUp(UPG_ST_HOST_FAILURE);
    return false;
  }

  // The loader was found but cannot be used: no DNLOAD has touched the
  // firmware, so the terminal goes back to its application rather than wait
  // in its loader for a replug. The wait lets the run end with it back.
  // Not after a stop, which sends nothing more.
  void SendBackUnused(SharedDevice device) {
    if (!EnterTransferStage(TransferStage::Committed)) return;
    platform::ResetEvent(arrivalEvent_);  // only its return counts
    const bool reset = !ReturnToApplicationMode(ViewOf(device));
    device.reset();
    (void)EnterTransferStage(TransferStage::TerminalAway);
    if (reset) (void)WaitUnlessStopped(arrivalEvent_, kBackToApplicationWaitMs);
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
    session.release = deviceRelease_;  // the backup's bcdDevice when the image names none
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
    FinishDfuTransfer(errorCode, terminal_);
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
  RunTerminal terminal_;
};

}  // namespace

void RunTransferWorker(const std::shared_ptr<TransferJob>& job) {
  if (!job->Take()) return;  // the start gave up on us and has released the job's contents
  std::uint64_t run = 0;
  {
    TransferWorker worker(*job);
    ResetStatusBlock();
    run = BeginTransferStages();  // a stop is honoured from the moment the start returns
    platform::SetEvent(job->startedEvent);
    worker.Run();
  }
  EndTransferStages(run);
}

}  // namespace pxt
