#include "dfu_state_machine.h"

#include <algorithm>
#include <array>

#include "PXTDFUDriver.h"
#include "PXTDFUUpgrade.h"
#include "driver_lookup.h"
#include "driver_requests.h"
#include "platform/sync/clock.h"
#include "status_block.h"
#include "stop_request.h"

namespace pxt {
namespace {

constexpr std::uint8_t kHostFailureState = 0xFF;

std::uint32_t PollTimeoutOf(const std::array<std::uint8_t, 6>& status) {
  return static_cast<std::uint32_t>(status[1]) | static_cast<std::uint32_t>(status[2]) << 8 |
         static_cast<std::uint32_t>(status[3]) << 16;
}

enum class PollWait { TimedOut, Removed, Failed };

class DfuMachine {
 public:
  explicit DfuMachine(DfuSession& session)
      : s_(session),
        uploadRequest_(std::min(session.transferSize, kUploadBufferSize)),
        blocks_(session.imageLength / session.transferSize),
        rest_(session.imageLength % session.transferSize),
        cursor_(session.image),
        downloadFirst_(session.backup == nullptr || !session.backup->IsOpen()) {}

  std::uint32_t Run() {
    transferCode_ = ChooseTransferRequest(s_.device);
    std::uint8_t state = 0;
    if (DfuGetState(s_.device, &state) != 0) {
      state = 0;
    } else if (state == DFU_STATE_DNLOAD_IDLE || state == DFU_STATE_UPLOAD_IDLE) {
      // A run the host broke off left the terminal mid-transfer; DFU_ABORT
      // takes it back to dfuIDLE, so that a retry need not wait for a replug.
      if (DfuAbort(s_.device) != 0 || DfuGetState(s_.device, &state) != 0) state = 0;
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
    if (!ReadStatus()) return kHostFailureState;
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
      const std::uint64_t sent = std::uint64_t{s_.imageLength} - std::uint64_t{blocks_} * s_.transferSize - rest_;
      SetStatusValue(StatusValue::DownloadPercent, static_cast<std::uint32_t>(std::min<std::uint64_t>(sent * 100 / s_.imageLength, 99)));
      return SendFullBlock() ? DFU_STATE_DNLOAD_SYNC : kHostFailureState;
    }
    const bool endMarker = rest_ == 0;
    if (!SendRest()) return kHostFailureState;
    if (!endMarker) return DFU_STATE_DNLOAD_SYNC;
    SetStatusValue(StatusValue::DownloadPercent, 100);
    return DFU_STATE_MANIFEST_SYNC;
  }

  std::uint8_t ManifestSync() {
    if (!ReadStatus()) return kHostFailureState;
    const std::uint8_t next = status_[4];
    if (next == DFU_STATE_DFU_IDLE) {
      // A tolerant terminal that finished still needs the reset to run its new
      // firmware. It may finish at the first poll, before any dfuMANIFEST poll
      // reset the arrival of its DFU mode: only an arrival after the reset counts.
      platform::ResetEvent(s_.arrivalEvent);
      if (DfuBusReset(s_.device) != 0) return kHostFailureState;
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
    platform::ResetEvent(s_.arrivalEvent);
    switch (WaitOnWatch(wait)) {
      case PollWait::TimedOut: break;
      case PollWait::Removed:
        // A will-detach terminal that cannot stay through manifestation resets
        // itself at its end (DFU 1.1): leaving now is its way back, not a loss.
        if (!s_.manifestationTolerant && s_.willDetach) return DFU_STATE_MANIFEST_WAIT_RESET;
        errorCode_ = UPG_ST_DEVICE_LOST;
        return kHostFailureState;
      case PollWait::Failed: return kHostFailureState;
    }
    if (!s_.manifestationTolerant) return DFU_STATE_MANIFEST_WAIT_RESET;
    if (manifestTotal_ > kManifestBudgetMs) {
      errorCode_ = UPG_ST_TIMEOUT;
      return kHostFailureState;
    }
    return DFU_STATE_MANIFEST_SYNC;
  }

  std::uint8_t ManifestWaitReset() {
    if (!s_.willDetach) {
      platform::ResetEvent(s_.arrivalEvent);  // only the arrival after this reset counts
      if (DfuBusReset(s_.device) != 0) return kHostFailureState;
    }
    if (LostOnTheWayBack()) return Lost();
    done_ = true;
    return DFU_STATE_MANIFEST_WAIT_RESET;
  }

  std::uint8_t UploadIdle() {
    std::size_t written = 0;
    const std::uint32_t count = std::min(uploadCount_, uploadRequest_);  // never past what was asked for
    const std::error_code writeError = s_.backup->Write(uploadBuffer_.data(), count, &written);
    AddStatusValue(StatusValue::UploadedBytes, static_cast<std::uint32_t>(written));
    if (writeError) return kHostFailureState;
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
    if (s_.backup->AppendSuffix(s_.productId)) return kHostFailureState;
    s_.backup->Close();
    return DFU_STATE_DFU_IDLE;
  }

  std::uint8_t ClearError() {
    std::uint8_t state = 0;
    if (DfuClearStatus(s_.device) != 0 || DfuGetState(s_.device, &state) != 0 || state != DFU_STATE_DFU_IDLE) {
      errorCode_ = UPG_ST_UNEXPECTED_STATE;
      return kHostFailureState;
    }
    return DFU_STATE_DFU_IDLE;
  }

  std::uint8_t Fail() {
    if (errorCode_ == 0) {
      errorCode_ = UPG_ST_HOST_FAILURE;
      // A failure right as the terminal leaves is its removal, not a host fault.
      if (platform::WaitForEvent(s_.watchEvent, kGraceWaitMs) == platform::WaitResult::Signalled) {
        errorCode_ = UPG_ST_DEVICE_LOST;
      }
    }
    SetStatusValue(StatusValue::StatusCode, errorCode_);
    done_ = true;
    return kHostFailureState;
  }

  bool SendFullBlock() {
    const bool sent = DfuDownload(s_.device, transferCode_, cursor_, s_.transferSize) == 0;
    --blocks_;
    cursor_ += s_.transferSize;
    return sent;
  }

  bool SendRest() {
    const bool sent = DfuDownload(s_.device, transferCode_, cursor_, rest_) == 0;
    rest_ = 0;
    return sent;
  }

  // DFU 1.1 takes the first UPLOAD to dfuUPLOAD-IDLE even when it is short;
  // such a terminal ends the upload with a further, empty block.
  bool StillUploading() {
    if (uploadRequests_ != 1) return false;
    std::uint8_t state = 0;
    return DfuGetState(s_.device, &state) == 0 && state == DFU_STATE_UPLOAD_IDLE;
  }

  std::uint32_t MaxUploadRequests() const { return kMaxBackupBytes / uploadRequest_; }

  bool RequestUpload() {
    ++uploadRequests_;
    uploadCount_ = 0;
    return DfuUpload(s_.device, transferCode_, uploadBuffer_.data(), uploadRequest_, &uploadCount_) == 0;
  }

  bool ReadStatus() {
    status_.fill(0);
    return DfuGetStatus(s_.device, status_.data()) == 0;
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
    switch (platform::WaitForEvent(s_.watchEvent, ms)) {
      case platform::WaitResult::TimedOut: return PollWait::TimedOut;
      case platform::WaitResult::Signalled: return PollWait::Removed;
      case platform::WaitResult::Failed: break;
    }
    return PollWait::Failed;
  }

  // Waits until the terminal has gone (watch set) and is back (arrival). One
  // that stayed is looked for by the end sequence; one that left and did not
  // come back within the wait is lost, and must not pass for one that runs
  // its new firmware because the final lookup does not find it.
  bool LostOnTheWayBack() {
    const platform::EventHandle both[] = {s_.arrivalEvent, s_.watchEvent};
    // Nothing is sent while it is away: a stop ends the wait, as a loss.
    const StoppableWaitResult back = WaitWhileTerminalAway(both, kReturnWaitMs);
    if (back == StoppableWaitResult::Stopped) return true;
    if (back != StoppableWaitResult::TimedOut) return false;
    return platform::WaitForEvent(s_.watchEvent, 0) == platform::WaitResult::Signalled &&
           platform::WaitForEvent(s_.arrivalEvent, 0) == platform::WaitResult::TimedOut;
  }

  std::uint8_t Lost() {
    errorCode_ = UPG_ST_DEVICE_LOST;
    return kHostFailureState;
  }

  DfuSession& s_;
  const std::uint32_t uploadRequest_;
  std::uint32_t blocks_;
  std::uint32_t rest_;
  const std::uint8_t* cursor_;
  bool downloadFirst_;
  bool done_ = false;
  std::uint32_t errorCode_ = 0;
  std::uint32_t transferCode_ = IOCTL_DFU_TRANSFER;
  std::array<std::uint8_t, 6> status_{};
  std::uint32_t busyTotal_ = 0;
  std::uint32_t manifestTotal_ = 0;
  std::array<std::uint8_t, kUploadBufferSize> uploadBuffer_{};
  std::uint32_t uploadCount_ = 0;
  std::uint32_t uploadRequests_ = 0;
};

}  // namespace

std::uint32_t RunDfuStateMachine(DfuSession& session) { return DfuMachine(session).Run(); }

void FinishDfuTransfer(std::uint32_t errorCode, const DeviceIdKey& deviceId) {
  if (errorCode == 0) {
    const std::uint16_t dfuProduct = VOXA_DFU_PRODUCT_ID;
    std::uint8_t descriptor[kDeviceDescriptorSize] = {};
    const DeviceOwner device = OpenDriverDevice(VOXA_GUID_VENDOR_DRIVER, &dfuProduct, deviceId.text, descriptor);
    // Not found in DFU mode: the terminal runs its new firmware, the status stands.
    // Still in DFU mode, it does not run it, even when it reports no error.
    if (device.IsOpen()) {
      std::array<std::uint8_t, 6> status{};
      const bool answered = DfuGetStatus(device, status.data()) == 0 && status[0] != DFU_STATUS_OK;
      SetStatusValue(StatusValue::StatusCode, answered ? status[0] : UPG_ST_HOST_FAILURE);
    }
  }  // closed before the run is reported done
  SetStatusValue(StatusValue::Phase, UPG_PHASE_DONE);
}

}  // namespace pxt
