// The DFU 1.1 state rules: the device states 2 to 10, the requests each
// accepts and what they do, and the stall of a request the state forbids.
#include <algorithm>

#include "image_layout.h"
#include "platform/devices/driver_contract.h"
#include "platform/sync/clock.h"
#include "sim/terminal.h"

namespace sim {

namespace {

using platform::UsbOutcome;
using platform::UsbTransfer;

UsbTransfer Answer(std::vector<std::uint8_t> data = {}) { return {UsbOutcome::Done, std::move(data)}; }

// The terminal left the bus while it took the request.
UsbTransfer LeftTheBus() { return {UsbOutcome::Gone, {}}; }

}  // namespace

// DFU 1.1: a request the state does not allow is stalled. In application mode
// a waiting appDETACH falls back to appIDLE; in DFU mode the terminal goes to
// dfuERROR with errSTALLEDPKT, except that dfuMANIFEST-WAIT-RESET leaves only
// by a reset, whatever the host sends.
UsbTransfer Terminal::Stall() {
  ++stalls_;
  if (presence_.mode == Mode::Application) {
    state_ = DFU_STATE_APP_IDLE;
    appDetachDeadline_.reset();
  } else if (state_ != DFU_STATE_MANIFEST_WAIT_RESET) {
    state_ = DFU_STATE_ERROR;
    status_ = DFU_STATUS_ERR_STALLEDPKT;
  }
  return {UsbOutcome::Stall, {}};
}

UsbTransfer Terminal::DfuGetStatus() {
  const std::uint64_t now = platform::NowMs();
  const Faults& f = config_.faults;
  if (state_ == DFU_STATE_DNLOAD_SYNC) {
    const std::uint32_t block = blocksReceived_ - 1;
    if (f.errorAtBlock && f.errorAtBlock->block == block) {
      state_ = DFU_STATE_ERROR;
      status_ = f.errorAtBlock->status;
      return Answer(StatusReply(0));
    }
    std::uint32_t poll = 0;
    if (f.stuckBusy && block >= f.stuckBusy->block)
      poll = f.stuckBusy->pollTimeout;
    else if (blockPending_)
      poll = config_.dfu.pollTimeout;
    blockPending_ = false;
    if (poll > 0 || (f.stuckBusy && block >= f.stuckBusy->block)) {
      state_ = DFU_STATE_DNBUSY;
      busyUntil_ = now + poll;
      pollDeadline_ = busyUntil_;
      return Answer(StatusReply(poll));
    }
    state_ = DFU_STATE_DNLOAD_IDLE;
    return Answer(StatusReply(0));
  }
  if (state_ == DFU_STATE_MANIFEST_SYNC) {
    if (!manifested_ && config_.dfu.manifestsAtOnce && (config_.dfu.attributes & DFU_ATTR_MANIFEST_TOLERANT)) {
      // Done within this poll: straight back to dfuIDLE, or dfuERROR when it failed.
      EndManifestation();
      if (state_ == DFU_STATE_MANIFEST_SYNC) state_ = DFU_STATE_DFU_IDLE;
      return Answer(StatusReply(0));
    }
    if (manifested_) {
      // A manifestation-tolerant terminal reports the end of manifestation.
      state_ = DFU_STATE_DFU_IDLE;
      return Answer(StatusReply(0));
    }
    const std::uint32_t poll = config_.dfu.manifestPollTimeout;
    state_ = DFU_STATE_MANIFEST;
    manifestUntil_ = now + poll;
    pollDeadline_ = manifestUntil_;
    UsbTransfer reply = Answer(StatusReply(poll));
    if (f.removeDuringManifestation) Leave(std::nullopt);
    return reply;
  }
  return Answer(StatusReply(0));
}

// DFU_ABORT: back to dfuIDLE from the idle states; what was sent or read so far is dropped.
UsbTransfer Terminal::Abort() {
  if (state_ != DFU_STATE_DFU_IDLE && state_ != DFU_STATE_DNLOAD_IDLE && state_ != DFU_STATE_UPLOAD_IDLE) return Stall();
  state_ = DFU_STATE_DFU_IDLE;
  downloadBuffer_.clear();
  blocksReceived_ = 0;
  blockPending_ = false;
  uploadOffset_ = 0;
  return Answer();
}

UsbTransfer Terminal::Download(const std::vector<std::uint8_t>& data, std::string& logText) {
  const Faults& f = config_.faults;
  if ((config_.dfu.attributes & DFU_ATTR_CAN_DNLOAD) == 0 || data.size() > config_.dfu.transferSize) return Stall();
  if (state_ == DFU_STATE_DFU_IDLE) {
    if (data.empty()) return Stall();
    downloadBuffer_.clear();
    blocksReceived_ = 0;
    firmwareValid_ = false;
    manifested_ = false;
    failedManifestStatus_.reset();
  } else if (state_ != DFU_STATE_DNLOAD_IDLE) {
    return Stall();
  }
  if (data.empty()) {
    // The zero-length request ends the download: manifestation follows.
    lastDownload_ = downloadBuffer_;
    hasDownload_ = true;
    state_ = DFU_STATE_MANIFEST_SYNC;
    return Answer();
  }
  if (f.removeAtBlock && *f.removeAtBlock == blocksReceived_) {
    logText += " REMOVED";
    Leave(std::nullopt);
    return LeftTheBus();
  }
  downloadBuffer_.insert(downloadBuffer_.end(), data.begin(), data.end());
  ++blocksReceived_;
  blockPending_ = true;
  state_ = DFU_STATE_DNLOAD_SYNC;
  return Answer();
}

UsbTransfer Terminal::Upload(std::uint16_t length) {
  if ((config_.dfu.attributes & DFU_ATTR_CAN_UPLOAD) == 0 || length > config_.dfu.transferSize) return Stall();
  const Faults& f = config_.faults;
  const bool first = state_ == DFU_STATE_DFU_IDLE;
  if (first) {
    uploadOffset_ = 0;
    uploadBlocks_ = 0;
  } else if (state_ != DFU_STATE_UPLOAD_IDLE) {
    return Stall();
  }
  if (f.removeAtUploadBlock && *f.removeAtUploadBlock == uploadBlocks_) {
    Leave(std::nullopt);
    return LeftTheBus();
  }
  ++uploadBlocks_;
  if (f.uploadNeverShort && !image_.empty()) {
    std::vector<std::uint8_t> block(length);
    for (auto& byte : block) byte = image_[uploadOffset_++ % image_.size()];
    state_ = DFU_STATE_UPLOAD_IDLE;
    return Answer(std::move(block));
  }
  const std::size_t count = std::min<std::size_t>(length, image_.size() - uploadOffset_);
  const auto from = image_.begin() + static_cast<std::ptrdiff_t>(uploadOffset_);
  std::vector<std::uint8_t> block(from, from + static_cast<std::ptrdiff_t>(count));
  uploadOffset_ += count;
  // DFU 1.1 takes the first UPLOAD to dfuUPLOAD-IDLE whatever its length; most
  // terminals go straight back to dfuIDLE after a short first block.
  if (count < length && !(first && config_.dfu.strictUploadStates)) {
    // A short frame ends the upload.
    state_ = DFU_STATE_DFU_IDLE;
    ++uploads_;
  } else {
    state_ = DFU_STATE_UPLOAD_IDLE;
  }
  return Answer(std::move(block));
}

void Terminal::EndManifestation() {
  manifested_ = true;
  if (config_.faults.manifestationError) {
    // The terminal says so at the next status poll and stays until a reset.
    failedManifestStatus_ = config_.faults.manifestationError;
    state_ = DFU_STATE_ERROR;
    status_ = *config_.faults.manifestationError;
    return;
  }
  if (config_.faults.dfuAfterManifestation) {
    failedManifestStatus_ = config_.faults.dfuAfterManifestation;
  } else {
    image_ = lastDownload_;
    // The terminal reports versions in its own form whatever layout the image
    // uses: a BCD terminal running a PPU-header image shows major and minor.
    const bool dottedTerminal = config_.firmware.dotted;
    if (const auto versions = ReadImageVersions(image_)) {
      if (versions->firmware) firmware_ = versions->firmware->InForm(dottedTerminal).value_or(firmware_);
      if (versions->loader) loader_ = versions->loader->InForm(dottedTerminal).value_or(loader_);
      if (versions->build) build_ = *versions->build;
      bcdDevice_ = firmware_.Bcd();
    }
    firmwareValid_ = true;
  }
  if (config_.dfu.attributes & DFU_ATTR_MANIFEST_TOLERANT) {
    state_ = DFU_STATE_MANIFEST_SYNC;
    return;
  }
  state_ = DFU_STATE_MANIFEST_WAIT_RESET;
  // A will-detach terminal resets itself as soon as manifestation is over.
  if (config_.dfu.attributes & DFU_ATTR_WILL_DETACH) leaveAt_ = manifestUntil_;
}

}  // namespace sim
