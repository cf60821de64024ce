#include "dfu_state_machine.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "PXTDFUUpgrade.h"
#include "driver_lookup.h"
#include "driver_requests.h"
#include "leave_loader.h"
#include "platform/devices/driver_contract.h"
#include "platform/sync/clock.h"
#include "platform/trace/replay.h"
#include "platform/trace/trace.h"
#include "status_block.h"
#include "stop_request.h"
#include "transfer_job.h"

namespace pxt {
namespace {

constexpr std::uint8_t kHostFailureState = 0xFF;
// The requests before the first state handler, which find out where the terminal stands.
constexpr std::uint8_t kStartState = 0xFE;

const char* StateName(std::uint8_t state) {
  switch (state) {
    case DFU_STATE_DFU_IDLE: return "dfuIDLE";
    case DFU_STATE_DNLOAD_SYNC: return "dfuDNLOAD-SYNC";
    case DFU_STATE_DNBUSY: return "dfuDNBUSY";
    case DFU_STATE_DNLOAD_IDLE: return "dfuDNLOAD-IDLE";
    case DFU_STATE_MANIFEST_SYNC: return "dfuMANIFEST-SYNC";
    case DFU_STATE_MANIFEST: return "dfuMANIFEST";
    case DFU_STATE_MANIFEST_WAIT_RESET: return "dfuMANIFEST-WAIT-RESET";
    case DFU_STATE_UPLOAD_IDLE: return "dfuUPLOAD-IDLE";
    case DFU_STATE_ERROR: return "dfuERROR";
    case kStartState: return "start";
    default: return "unknown";
  }
}

// What made the run fail, where the status code says only "host failure":
// the typed error, the driver request (its control code) or the backup step
// that gave it, and the state the machine was in.
struct FailureCause {
  std::error_code error;
  std::uint32_t request = 0;   // control code; 0 for a step on the backup file
  const char* step = nullptr;  // the backup step, when request is 0
  std::uint8_t state = kStartState;
};

std::uint32_t PollTimeoutOf(const std::array<std::uint8_t, 6>& status) {
  return static_cast<std::uint32_t>(status[1]) | static_cast<std::uint32_t>(status[2]) << 8 |
         static_cast<std::uint32_t>(status[3]) << 16;
}

enum class PollWait { TimedOut, Removed, Failed };

class DfuMachine {
 public:
  explicit DfuMachine(TransferJob& job)
      : job_(job),
        device_(ViewOf(job.device)),
        watchEvent_(job.watch.Event()),
        uploadRequest_(std::min(job.transferSize, kUploadBufferSize)),
        blocks_(job.imageLength / job.transferSize),
        rest_(job.imageLength % job.transferSize),
        cursor_(job.imageData),
        downloadFirst_(!job.backupFile.IsOpen()) {}

  std::uint32_t Run() {
    transferCode_ = ChooseTransferRequest(device_);
    std::uint8_t state = 0;
    if (Failed(DfuGetState(device_, &state), IOCTL_DFU_GETSTATE)) {
      state = 0;
    } else if (state == DFU_STATE_DNLOAD_IDLE || state == DFU_STATE_UPLOAD_IDLE) {
      // A run the host broke off left the terminal mid-transfer; DFU_ABORT
      // takes it back to dfuIDLE, so that a retry need not wait for a replug.
      if (Failed(DfuAbort(device_), IOCTL_DFU_ABORT) || Failed(DfuGetState(device_, &state), IOCTL_DFU_GETSTATE)) {
        state = 0;
      }
    }
    if (state != DFU_STATE_DFU_IDLE && state != DFU_STATE_ERROR) {
      errorCode_ = UPG_ST_UNEXPECTED_STATE;
      state = kHostFailureState;
    }
    while (!done_) state = Handle(state);
    return errorCode_;
  }

 private:
  std::uint8_t Handle(std::uint8_t state) {
    if (state != kHostFailureState) state_ = state;
    switch (state) {
      case DFU_STATE_DFU_IDLE: return Idle();
      case DFU_STATE_DNLOAD_SYNC: return DownloadSync();
      case DFU_STATE_DNBUSY: return DownloadBusy();
      case DFU_STATE_DNLOAD_IDLE: return DownloadIdle();
      case DFU_STATE_MANIFEST_SYNC: return ManifestSync();
      case DFU_STATE_MANIFEST: return Manifest();
      case DFU_STATE_MANIFEST_WAIT_RESET: return ManifestWaitReset();
      case DFU_STATE_UPLOAD_IDLE: return UploadIdle();
      case DFU_STATE_ERROR: return ClearError();
      default: return Fail();
    }
  }

  std::uint8_t Idle() {
    if (!downloadFirst_) {
      SetStatusValue(StatusValue::Phase, UPG_PHASE_UPLOAD);
      return RequestUpload() ? DFU_STATE_UPLOAD_IDLE : kHostFailureState;
    }
    SetStatusValue(StatusValue::Phase, UPG_PHASE_DOWNLOAD);
    const bool sent = blocks_ > 0 ? SendFullBlock() : SendRest();
    return sent ? DFU_STATE_DNLOAD_SYNC : kHostFailureState;
  }

  std::uint8_t DownloadSync() {
    if (Failed(ReadStatus(), IOCTL_DFU_GETSTATUS)) return kHostFailureState;
    const std::uint8_t next = status_[4];
    if (next == DFU_STATE_DNBUSY || next == DFU_STATE_DNLOAD_IDLE) return next;
    errorCode_ = status_[0];
    return kHostFailureState;
  }

  std::uint8_t DownloadBusy() {
    const std::uint32_t wait = CountPoll(PollTimeoutOf(status_), &busyTotal_);
    switch (WaitOnWatch(wait)) {
      case PollWait::TimedOut: break;
      case PollWait::Removed: errorCode_ = UPG_ST_DEVICE_LOST; return kHostFailureState;
      case PollWait::Failed: return kHostFailureState;
    }
    if (busyTotal_ > kBusyBudgetMs) {
      errorCode_ = UPG_ST_TIMEOUT;
      return kHostFailureState;
    }
    return DFU_STATE_DNLOAD_SYNC;
  }

  std::uint8_t DownloadIdle() {
    if (blocks_ > 0) {
      // Counts the full blocks already sent; 64-bit so that large images cannot overflow.
      const std::uint64_t sent = std::uint64_t{job_.imageLength} - std::uint64_t{blocks_} * job_.transferSize - rest_;
      SetStatusValue(StatusValue::DownloadPercent, static_cast<std::uint32_t>(std::min<std::uint64_t>(sent * 100 / job_.imageLength, 99)));
      return SendFullBlock() ? DFU_STATE_DNLOAD_SYNC : kHostFailureState;
    }
    const bool endMarker = rest_ == 0;
    if (!SendRest()) return kHostFailureState;
    if (!endMarker) return DFU_STATE_DNLOAD_SYNC;
    SetStatusValue(StatusValue::DownloadPercent, 100);
    return DFU_STATE_MANIFEST_SYNC;
  }

  std::uint8_t ManifestSync() {
    if (Failed(ReadStatus(), IOCTL_DFU_GETSTATUS)) return kHostFailureState;
    const std::uint8_t next = status_[4];
    if (next == DFU_STATE_DFU_IDLE) {
      // A tolerant terminal that finished still needs the reset to run its new
      // firmware. It may finish at the first poll, before any dfuMANIFEST poll
      // reset the arrival of its DFU mode: only an arrival after the reset counts.
      platform::ResetEvent(job_.arrivalEvent);
      if (Failed(DfuBusReset(device_), IOCTL_DFU_BUS_RESET)) return kHostFailureState;
      if (LostOnTheWayBack()) return Lost();
      done_ = true;
      return next;
    }
    if (next == DFU_STATE_MANIFEST) return next;
    errorCode_ = status_[0];
    return kHostFailureState;
  }

  std::uint8_t Manifest() {
    std::uint32_t poll = PollTimeoutOf(status_);
    if (poll == kManifestPollReplaced) poll = kManifestPollReplacement;
    const std::uint32_t wait = CountPoll(poll, &manifestTotal_);
    // Only an arrival after the last manifestation poll counts for the final wait.
    platform::ResetEvent(job_.arrivalEvent);
    switch (WaitOnWatch(wait)) {
      case PollWait::TimedOut: break;
      case PollWait::Removed:
        // A will-detach terminal that cannot stay through manifestation resets
        // itself at its end (DFU 1.1): leaving now is its way back, not a loss.
        if (!job_.manifestationTolerant && job_.willDetach) return DFU_STATE_MANIFEST_WAIT_RESET;
        errorCode_ = UPG_ST_DEVICE_LOST;
        return kHostFailureState;
      case PollWait::Failed: return kHostFailureState;
    }
    if (!job_.manifestationTolerant) return DFU_STATE_MANIFEST_WAIT_RESET;
    if (manifestTotal_ > kManifestBudgetMs) {
      errorCode_ = UPG_ST_TIMEOUT;
      return kHostFailureState;
    }
    return DFU_STATE_MANIFEST_SYNC;
  }

  std::uint8_t ManifestWaitReset() {
    if (!job_.willDetach) {
      platform::ResetEvent(job_.arrivalEvent);  // only the arrival after this reset counts
      if (Failed(DfuBusReset(device_), IOCTL_DFU_BUS_RESET)) return kHostFailureState;
    }
    if (LostOnTheWayBack()) return Lost();
    done_ = true;
    return DFU_STATE_MANIFEST_WAIT_RESET;
  }

  std::uint8_t UploadIdle() {
    std::size_t written = 0;
    const std::uint32_t count = std::min(uploadCount_, uploadRequest_);  // never past what was asked for
    const std::error_code writeError = job_.backupFile.Write(uploadBuffer_.data(), count, &written);
    AddStatusValue(StatusValue::UploadedBytes, static_cast<std::uint32_t>(written));
    if (BackupFailed(writeError, "backup write")) return kHostFailureState;
    uploadBuffer_.fill(0);
    if (count >= uploadRequest_ || StillUploading()) {
      if (uploadRequests_ >= MaxUploadRequests()) {
        errorCode_ = UPG_ST_TIMEOUT;  // a terminal that never ends its upload would fill the disk
        return kHostFailureState;
      }
      return RequestUpload() ? DFU_STATE_UPLOAD_IDLE : kHostFailureState;
    }

    // A short block ends the upload; the terminal is back in dfuIDLE.
    downloadFirst_ = true;
    if (BackupFailed(job_.backupFile.AppendSuffix(job_.deviceProductId, job_.deviceRelease), "backup suffix")) return kHostFailureState;
    // The only copy of the old firmware must be on the disk before the download overwrites it.
    if (BackupFailed(job_.backupFile.Commit(), "backup commit")) return kHostFailureState;
    return DFU_STATE_DFU_IDLE;
  }

  std::uint8_t ClearError() {
    std::uint8_t state = 0;
    if (Failed(DfuClearStatus(device_), IOCTL_DFU_CLRSTATUS) ||
        Failed(DfuGetState(device_, &state), IOCTL_DFU_GETSTATE) || state != DFU_STATE_DFU_IDLE) {
      errorCode_ = UPG_ST_UNEXPECTED_STATE;
      return kHostFailureState;
    }
    return DFU_STATE_DFU_IDLE;
  }

  std::uint8_t Fail() {
    if (errorCode_ == 0) {
      errorCode_ = UPG_ST_HOST_FAILURE;
      // A failure right as the terminal leaves is its removal, not a host fault.
      if (platform::WaitForEvent(watchEvent_, kGraceWaitMs) == platform::WaitResult::Signalled) {
        errorCode_ = UPG_ST_DEVICE_LOST;
      }
    }
    SetStatusValue(StatusValue::StatusCode, errorCode_);
    TraceCause();
    if (!downloadStarted_ && errorCode_ != UPG_ST_DEVICE_LOST) BackToApplication();
    done_ = true;
    return kHostFailureState;
  }

  // Nothing was downloaded, so the terminal's firmware is as it was: rather than
  // leave it waiting in its loader for a replug, it runs that firmware again.
  // The wait lets the run end with the terminal back on the bus.
  void BackToApplication() {
    platform::ResetEvent(job_.arrivalEvent);  // only its return counts
    if (ReturnToApplicationMode(device_)) return;
    const platform::EventHandle both[] = {job_.arrivalEvent, watchEvent_};
    (void)platform::WaitForAllEvents(both, kBackToApplicationWaitMs);
  }

  bool SendFullBlock() {
    downloadStarted_ = true;
    const bool sent = !Failed(DfuDownload(device_, transferCode_, cursor_, job_.transferSize), transferCode_);
    --blocks_;
    cursor_ += job_.transferSize;
    return sent;
  }

  bool SendRest() {
    downloadStarted_ = true;
    const bool sent = !Failed(DfuDownload(device_, transferCode_, cursor_, rest_), transferCode_);
    rest_ = 0;
    return sent;
  }

  // DFU 1.1 takes the first UPLOAD to dfuUPLOAD-IDLE even when it is short;
  // such a terminal ends the upload with a further, empty block.
  bool StillUploading() {
    if (uploadRequests_ != 1) return false;
    std::uint8_t state = 0;
    return !DfuGetState(device_, &state) && state == DFU_STATE_UPLOAD_IDLE;
  }

  std::uint32_t MaxUploadRequests() const { return kMaxBackupBytes / uploadRequest_; }

  bool RequestUpload() {
    ++uploadRequests_;
    uploadCount_ = 0;
    return !Failed(DfuUpload(device_, transferCode_, uploadBuffer_.data(), uploadRequest_, &uploadCount_),
                   transferCode_);
  }

  std::error_code ReadStatus() {
    status_.fill(0);
    return DfuGetStatus(device_, status_.data());
  }

  // A request whose failure ends the run: its cause is kept (the first one,
  // which the rest follow from). True when it failed.
  bool Failed(std::error_code error, std::uint32_t request) {
    if (!error) return false;
    if (!cause_.error) cause_ = {error, request, nullptr, state_};
    return true;
  }

  bool BackupFailed(std::error_code error, const char* step) {
    if (!error) return false;
    if (!cause_.error) cause_ = {error, 0, step, state_};
    return true;
  }

  // The user sees the status code; a maintainer reading the trace sees why.
  void TraceCause() const {
    if (!cause_.error || !platform::trace::Enabled()) return;
    const std::string request =
        cause_.request != 0 ? platform::trace::DriverRequestName(cause_.request) : std::string(cause_.step);
    platform::trace::Failure(cause_.error.category().name(), cause_.error.value(), cause_.error.message(), request,
                             StateName(cause_.state), errorCode_);
  }

  // The terminal's poll time plus 1 ms, or 1 ms of budget for an immediate
  // poll; one wait never exceeds the cap.
  static std::uint32_t CountPoll(std::uint32_t pollMs, std::uint32_t* total) {
    if (pollMs == 0) {
      *total += 1;
      return 0;
    }
    *total += pollMs + 1;
    return std::min(pollMs + 1, kMaxPollWaitMs);
  }

  PollWait WaitOnWatch(std::uint32_t ms) {
    switch (platform::WaitForEvent(watchEvent_, ms)) {
      case platform::WaitResult::TimedOut: return PollWait::TimedOut;
      case platform::WaitResult::Signalled: return PollWait::Removed;
      case platform::WaitResult::Failed: break;
    }
    return PollWait::Failed;
  }

  // Waits until the terminal has gone (watch set) and is back (arrival). One
  // that stayed is looked for by the end sequence; one that left and did not
  // come back within the wait is lost, and must not pass for one that runs
  // its new firmware because the final lookup does not find it. A terminal
  // that stays on the bus in dfuERROR has failed and will not leave: the wait
  // ends at once, and the end sequence finds it and reports its bStatus.
  bool LostOnTheWayBack() {
    const platform::EventHandle both[] = {job_.arrivalEvent, watchEvent_};
    // Nothing but a state read is sent while it is away: a stop ends the wait, as a loss.
    const TerminalAwayStage away;
    const std::uint64_t deadline = platform::NowMs() + kReturnWaitMs;
    for (std::uint64_t now = platform::NowMs(); now < deadline; now = platform::NowMs()) {
      if (StopTaken()) return true;
      if (StaysInError()) return false;
      const auto slice = static_cast<std::uint32_t>(std::min<std::uint64_t>(deadline - now, kReturnStatePollMs));
      const StoppableWaitResult back = WaitUnlessStopped(both, slice);
      if (back == StoppableWaitResult::Stopped) return true;
      if (back != StoppableWaitResult::TimedOut) return false;
    }
    return platform::WaitForEvent(watchEvent_, 0) == platform::WaitResult::Signalled &&
           platform::WaitForEvent(job_.arrivalEvent, 0) == platform::WaitResult::TimedOut;
  }

  // Asks only a terminal still on the bus; one on its way back fails the request
  // or does not answer, which tells nothing.
  bool StaysInError() {
    if (platform::WaitForEvent(watchEvent_, 0) != platform::WaitResult::TimedOut) return false;
    return !ReadStatus() && status_[4] == DFU_STATE_ERROR;
  }

  std::uint8_t Lost() {
    errorCode_ = UPG_ST_DEVICE_LOST;
    return kHostFailureState;
  }

  TransferJob& job_;
  const DeviceRef device_;  // the terminal in DFU mode, held by the worker for the whole run
  const platform::EventHandle watchEvent_;
  const std::uint32_t uploadRequest_;
  std::uint32_t blocks_;
  std::uint32_t rest_;
  const std::uint8_t* cursor_;
  bool downloadFirst_;
  bool downloadStarted_ = false;  // a DNLOAD went out: the firmware may be touched
  bool done_ = false;
  std::uint32_t errorCode_ = 0;
  std::uint8_t state_ = kStartState;  // the state whose handler runs
  FailureCause cause_;
  std::uint32_t transferCode_ = IOCTL_DFU_TRANSFER;
  std::array<std::uint8_t, 6> status_{};
  std::uint32_t busyTotal_ = 0;
  std::uint32_t manifestTotal_ = 0;
  std::array<std::uint8_t, kUploadBufferSize> uploadBuffer_{};
  std::uint32_t uploadCount_ = 0;
  std::uint32_t uploadRequests_ = 0;
};

}  // namespace

std::uint32_t RunDfuStateMachine(TransferJob& job) { return DfuMachine(job).Run(); }

}  // namespace pxt
