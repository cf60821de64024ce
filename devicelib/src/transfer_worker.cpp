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

// The worker runs on the job itself: it took it over from the start, and keeps
// the terminal's device and watch in it as it replaces them.
class TransferWorker {
 public:
  explicit TransferWorker(TransferJob& job) : job_(job) {}

  ~TransferWorker() { EndWatch(); }
  TransferWorker(const TransferWorker&) = delete;
  TransferWorker& operator=(const TransferWorker&) = delete;

  void Run() {
    if (InDfuMode(job_.deviceProductId)) {
      job_.deviceProductId = job_.dfuProductId;  // the application's id, for the backup suffix
      job_.deviceRelease = 0;                    // the loader's release says nothing of the firmware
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
    platform::ResetEvent(job_.arrivalEvent);
    platform::ResetEvent(job_.removalEvent);
    if (AsksForPin(job_.deviceProductId, job_.deviceRelease)) {
      SetStatusValue(StatusValue::Phase, UPG_PHASE_PIN_ENTRY);
    }

    DetachOutcome result = DetachOutcome::CtApiFailure;
    if (job_.accessKind == ACCESS_DRIVER) {
      result = RunDriverDetachExchange(job_.device, job_.watch.Event(), job_.willDetach, job_.removalEvent,
                                       job_.detachTimeout);
    } else if (job_.accessKind == ACCESS_CTAPI) {
      result = RunCtApiDetachExchange(job_.terminalNumber, job_.removalEvent);
    }
    if (result != DetachOutcome::Accepted) {
      GiveUp(DetachFailureStatus(result));
      return false;
    }

    SetStatusValue(StatusValue::Phase, UPG_PHASE_PREPARE);
    // Nothing more is sent until the terminal is back in DFU mode: a stop may end the waits.
    (void)EnterTransferStage(TransferStage::TerminalAway);
    if (WaitUnlessStopped(job_.removalEvent, std::uint32_t{job_.detachTimeout} + kLeaveWaitExtraMs) ==
        StoppableWaitResult::Stopped) {
      return Stopped();
    }
    if (StillInApplicationMode()) {
      GiveUp(UPG_ST_HOST_FAILURE);  // it will not come back in DFU mode: no need to wait for it
      return false;
    }
    // The old handle is done with: without a watch it closes here, else the
    // watch closes it as soon as the driver reports the terminal gone.
    job_.device.reset();
    return true;
  }

  // After the detach window (and the reset), a terminal whose watch has not
  // seen it go and that still answers in application mode has not left.
  // The question goes out only if no stop came first, which the next wait then sees.
  bool StillInApplicationMode() {
    if (!job_.device || platform::WaitForEvent(job_.watch.Event(), 0) != platform::WaitResult::TimedOut) {
      return false;
    }
    if (!EnterTransferStage(TransferStage::Committed)) return false;
    std::uint8_t state = 0xFF;
    const bool inApplication = !DfuGetState(ViewOf(job_.device), &state) && InApplicationMode(state);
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
        platform::ResetEvent(job_.arrivalEvent);
        const StoppableWaitResult pause = WaitUnlessStopped(job_.arrivalEvent, std::min(retryMs, left));
        if (pause == StoppableWaitResult::Stopped) return Stopped();
        if (pause == StoppableWaitResult::Failed) break;
        retryMs = std::min(retryMs * 2, kMaxOpenRetryMs);
      } else {
        const StoppableWaitResult arrival = WaitUnlessStopped(job_.arrivalEvent, std::min(kArrivalWaitMs, left));
        if (arrival == StoppableWaitResult::Stopped) return Stopped();
        if (arrival == StoppableWaitResult::Failed) break;
        if (arrival == StoppableWaitResult::TimedOut) continue;
        arrived = true;
      }

      std::uint8_t descriptor[kDeviceDescriptorSize] = {};
      DeviceOwner opened = OpenLoaderOf(job_.terminal, descriptor);
      if (!opened.IsOpen()) continue;

      // The old watch has served; ending it makes sure its thread and handle go.
      EndWatch();
      SharedDevice device = ShareDevice(std::move(opened));
      job_.watch = RemovalWatch::Arm(device);
      if (!job_.watch) {
        SendBackUnused(std::move(device));
        if (StopTaken()) return Stopped();
        break;
      }
      if (platform::WaitForEvent(job_.watch.Event(), 0) != platform::WaitResult::TimedOut) break;
      if (!EnterTransferStage(TransferStage::Committed)) return Stopped();
      job_.device = std::move(device);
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
    platform::ResetEvent(job_.arrivalEvent);  // only its return counts
    const bool reset = !ReturnToApplicationMode(ViewOf(device));
    device.reset();
    (void)EnterTransferStage(TransferStage::TerminalAway);
    if (reset) (void)WaitUnlessStopped(job_.arrivalEvent, kBackToApplicationWaitMs);
  }

  // A stop while the terminal was away: nothing more goes to it.
  bool Stopped() {
    GiveUp(UPG_ST_DEVICE_LOST);
    return false;
  }

  void Transfer() {
    const std::uint32_t errorCode = RunDfuStateMachine(job_);

    job_.backupFile.Close();  // after a failed upload it keeps what was read, without suffix
    job_.device.reset();      // without a watch the handle closes here
    if (job_.watch) {
      // A second for the driver to report the terminal gone; then the watch
      // ends, and the final lookup waits until its thread has let go of the
      // handle, whose last share it is: an open handle would otherwise make
      // the terminal look absent (32).
      (void)platform::WaitForEvent(job_.watch.Event(), kEndWatchWaitMs);
      (void)job_.watch.EndAndWaitForClose();
    }
    FinishDfuTransfer(errorCode, job_.terminal);
  }

  // Ends a worker that never reached the DFU transfer; the phase stays.
  void GiveUp(std::uint32_t statusCode) {
    EndWatch();
    job_.backupFile.Close();  // stays on disk, empty
    SetStatusValue(StatusValue::StatusCode, statusCode);
  }

  // Lets go of the device and ends its watch; the last of the two closes it.
  void EndWatch() {
    job_.device.reset();
    job_.watch = RemovalWatch();
  }

  TransferJob& job_;
};

}  // namespace

void RunTransferWorker(const std::shared_ptr<TransferJob>& job) {
  if (!job->Take()) return;  // the start gave up on us and has released the job's contents
  std::uint64_t run = 0;
  {
    TransferWorker worker(*job);
    ResetStatusBlock();
    run = BeginTransferStages();  // a stop is honoured from the moment the start returns
    platform::SetEvent(job->startedEvent.Handle());
    worker.Run();
  }
  EndTransferStages(run);
}

}  // namespace pxt
