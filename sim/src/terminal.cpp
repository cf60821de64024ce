// The terminal's life on the bus (leaving, coming back, timed transitions),
// its string descriptors, the detach answer and the CT-API side.
#include "sim/terminal.h"

#include <algorithm>
#include <cstdio>

#include "image_layout.h"
#include "platform/devices/driver_contract.h"
#include "platform/sync/clock.h"
#include "sim/descriptors.h"

namespace sim {
namespace {

std::vector<std::uint8_t> StatusWord(std::uint16_t sw) {
  return {static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw)};
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char b[4];
  for (std::uint8_t v : bytes) {
    std::snprintf(b, sizeof b, text.empty() ? "%02X" : " %02X", v);
    text += b;
  }
  return text;
}

}  // namespace

// Copies the configured versions, build and image into members of their own so that a finished
// manifestation can replace them without touching config_. A configured startState puts the
// terminal on the bus in DFU mode with that state and startStatus; otherwise it starts in appIDLE.
// Without a configured bcdDevice, the application side shows the firmware version in BCD form.
Terminal::Terminal(TerminalConfig config) : config_(std::move(config)) {
  firmware_ = config_.firmware;
  loader_ = config_.loader;
  build_ = config_.build;
  bcdDevice_ = config_.bcdDevice.value_or(firmware_.Bcd());
  image_ = config_.image;
  if (config_.faults.startState) {
    presence_.mode = Mode::Dfu;
    state_ = *config_.faults.startState;
    status_ = config_.faults.startStatus;
  } else {
    state_ = DFU_STATE_APP_IDLE;
  }
}

std::uint16_t Terminal::CurrentProductId() const {
  return presence_.mode == Mode::Dfu ? config_.dfu.productId : config_.productId;
}

std::uint16_t Terminal::CurrentBcdDevice() const {
  // In DFU mode a missing configured bcdDevice falls back to the loader version in BCD form. The
  // application side uses bcdDevice_, which EndManifestation rewrites from the new image.
  return presence_.mode == Mode::Dfu ? config_.dfu.bcdDevice.value_or(loader_.Bcd()) : bcdDevice_;
}

std::string Terminal::CurrentProduct() const {
  const bool dfu = presence_.mode == Mode::Dfu;
  return ExpandProduct(dfu ? config_.dfu.product : config_.product, config_, firmware_, loader_, dfu);
}

bool Terminal::PresentsSerial() const { return !CurrentSerial().empty(); }

// Application mode always shows the configured serial. In DFU mode an injected loaderSerial comes
// first, and otherwise keepsSerial decides between the serial and nothing. An empty result means
// no serial is presented: PresentsSerial turns false and string index kSerialIndex stalls.
std::string Terminal::CurrentSerial() const {
  if (presence_.mode == Mode::Application) return config_.serial;
  if (config_.faults.loaderSerial) return *config_.faults.loaderSerial;
  return config_.dfu.keepsSerial ? config_.serial : "";
}

// CT-API commands only reach a terminal that is present, in application mode and not attached
// through the driver; HandleCtApiCommand answers nothing otherwise.
bool Terminal::CtApiReachable() const {
  return presence_.present && presence_.mode == Mode::Application && config_.attach != AttachKind::Driver;
}

// Configured raw manufacturerData wins over data built from the current versions, so a configured
// blob stays the same after a download.
std::vector<std::uint8_t> Terminal::ManufacturerData() const {
  if (!config_.manufacturerData.empty()) return config_.manufacturerData;
  return BuildManufacturerData(config_, firmware_, loader_, build_);
}

// Each entry is stamped with the same clock the timers use; StateJson reports only the text.
void Terminal::LogRequest(const std::string& text) { requests_.push_back({platform::NowMs(), text}); }

// An exact, case-sensitive match of requestName against the scenario's zeroBytes list.
bool Terminal::ZeroBytesFor(const std::string& requestName) const {
  const auto& names = config_.faults.zeroBytes;
  return std::find(names.begin(), names.end(), requestName) != names.end();
}

// ---- Time and presence ----------------------------------------------------

void Terminal::Advance() {
  // One clock reading serves the whole loop, so every deadline is judged against the same instant.
  // The loop repeats until a pass changes nothing, because one transition can make another due.
  // Ending manifestation in a will-detach terminal sets leaveAt_ to manifestUntil_, which has
  // already passed, so the next pass leaves the bus.
  const std::uint64_t now = platform::NowMs();
  for (bool changed = true; changed;) {
    changed = false;
    // The busy and manifest timers only run while the terminal is on the bus in DFU mode; a
    // removed terminal keeps its state frozen.
    if (presence_.present && state_ == DFU_STATE_DNBUSY && presence_.mode == Mode::Dfu && now >= busyUntil_) {
      state_ = DFU_STATE_DNLOAD_SYNC;
      changed = true;
    }
    if (presence_.present && state_ == DFU_STATE_MANIFEST && presence_.mode == Mode::Dfu && now >= manifestUntil_) {
      EndManifestation();
      changed = true;
    }
    if (appDetachDeadline_ && now >= *appDetachDeadline_) {
      // No reset within the detach timeout: the terminal stays in its application.
      appDetachDeadline_.reset();
      if (presence_.present && state_ == DFU_STATE_APP_DETACH) state_ = DFU_STATE_APP_IDLE;
      changed = true;
    }
    // The return time counts from the scheduled leave time, not from now, so a late Advance does
    // not shift the timeline. With leaveAt 1000 and a delay of 500, an Advance at 1800 sets
    // returnAt to 1500, and the check just below brings the terminal back in this same pass.
    if (leaveAt_ && now >= *leaveAt_) {
      const std::uint64_t at = *leaveAt_;
      leaveAt_.reset();
      SetReturnAfterReset();
      Leave(at + config_.dfu.reenumerationDelay);
      changed = true;
    }
    if (returnAt_ && now >= *returnAt_) {
      Return();
      changed = true;
    }
  }
}

// Gives the earliest time at which Advance would change something, using the same conditions for
// the busy and manifest timers, or nullopt when nothing is pending.
std::optional<std::uint64_t> Terminal::NextDueMs() const {
  std::optional<std::uint64_t> due;
  auto consider = [&due](std::uint64_t at) { due = due ? std::min(*due, at) : at; };
  if (presence_.present && presence_.mode == Mode::Dfu && state_ == DFU_STATE_DNBUSY) consider(busyUntil_);
  if (presence_.present && presence_.mode == Mode::Dfu && state_ == DFU_STATE_MANIFEST) consider(manifestUntil_);
  if (appDetachDeadline_) consider(*appDetachDeadline_);
  if (leaveAt_) consider(*leaveAt_);
  if (returnAt_) consider(*returnAt_);
  return due;
}

// Leaving bumps generation, which StateJson reports, cancels the detach and self-reset timers, and
// clears download pacing and the upload offset. The target stored by SetReturn is kept. A returnAt
// of nullopt keeps the terminal away until Plug.
void Terminal::Leave(std::optional<std::uint64_t> returnAt) {
  presence_.present = false;
  ++presence_.generation;
  appDetachDeadline_.reset();
  leaveAt_.reset();
  returnAt_ = returnAt;
  blockPending_ = false;
  pollDeadline_ = 0;
  uploadOffset_ = 0;
}

// Records where Return will bring the terminal; Return is the only reader of these values.
void Terminal::SetReturn(Mode mode, std::uint8_t state, std::uint8_t status) {
  returnMode_ = mode;
  returnState_ = state;
  returnStatus_ = status;
}

// A reset or power cycle starts the application when the firmware is valid;
// otherwise the terminal stays in DFU mode and says why.
void Terminal::SetReturnAfterReset() {
  // A recorded manifestation outcome comes before firmwareValid_. A non-zero status returns in
  // dfuERROR with that status, and a zero status returns in dfuIDLE. Without a recorded outcome,
  // valid firmware starts the application; otherwise DFU mode comes back with errFIRMWARE.
  if (failedManifestStatus_)
    SetReturn(Mode::Dfu, *failedManifestStatus_ ? DFU_STATE_ERROR : DFU_STATE_DFU_IDLE, *failedManifestStatus_);
  else if (firmwareValid_)
    SetReturn(Mode::Application, DFU_STATE_APP_IDLE, DFU_STATUS_OK);
  else
    SetReturn(Mode::Dfu, DFU_STATE_ERROR, DFU_STATUS_ERR_FIRMWARE);
}

// In application mode the stored state and status are ignored: the terminal always comes back in
// appIDLE with OK.
void Terminal::Return() {
  returnAt_.reset();
  presence_.present = true;
  presence_.mode = returnMode_;
  state_ = returnMode_ == Mode::Dfu ? returnState_ : DFU_STATE_APP_IDLE;
  status_ = returnMode_ == Mode::Dfu ? returnStatus_ : DFU_STATUS_OK;
}

// Returns false only when the terminal is already away with no return scheduled. Otherwise it
// cancels any scheduled return, so the terminal stays off the bus.
bool Terminal::Unplug() {
  if (!presence_.present && !returnAt_) return false;
  Leave(std::nullopt);
  return true;
}

// Advance runs first so that a return already due happens before the check; a terminal that is
// still present is left alone. Plugging in acts as a power cycle, so the mode follows
// SetReturnAfterReset.
bool Terminal::Plug() {
  Advance();
  if (presence_.present) return false;
  SetReturnAfterReset();
  Return();
  return true;
}

// With refuseDetach the answer is always 0x6900. Otherwise the scripted answers are used in turn
// and the last one repeats once the script runs out: answers {A, B} give A, B, B, B. The script
// must hold at least one answer.
std::uint16_t Terminal::NextDetachAnswer() {
  if (config_.faults.refuseDetach) return 0x6900;
  const auto& answers = config_.detachAnswers;
  const std::uint16_t answer = answers[std::min(detachAnswerIndex_, answers.size() - 1)];
  ++detachAnswerIndex_;
  return answer;
}

// Counts every call per request name, starting at 0, and returns the error of the first
// failRequests entry whose at equals that count. Calls that fail still count. With at = 2 for
// "GETSTATUS", the third GETSTATUS fails.
std::optional<std::uint32_t> Terminal::InjectedFailure(const std::string& requestName) {
  const std::uint32_t count = requestCounts_[requestName]++;
  for (const FailedRequest& f : config_.faults.failRequests)
    if (f.request == requestName && f.at == count) return f.error;
  return std::nullopt;
}

// With leaveNow the terminal drops off at once and comes back in dfuIDLE after the re-enumeration
// delay, or never under neverReturns. Otherwise it waits in appDETACH for a bus reset, for the
// shorter of the host's timeout and its own detachTimeout. Advance falls back to appIDLE once that
// time passes.
void Terminal::AcceptLeaveRequest(bool leaveNow, std::uint64_t now, std::uint32_t hostTimeoutMs) {
  if (leaveNow) {
    SetReturn(Mode::Dfu, DFU_STATE_DFU_IDLE, DFU_STATUS_OK);
    Leave(config_.faults.neverReturns ? std::nullopt : std::optional(now + config_.dfu.reenumerationDelay));
    return;
  }
  state_ = DFU_STATE_APP_DETACH;
  appDetachDeadline_ = now + std::min<std::uint32_t>(hostTimeoutMs, config_.dfu.detachTimeout);
}

// In application mode a reset in appIDLE restarts the application only when appResetReenumerates
// is set. A reset in appDETACH switches to DFU mode, and any other state ignores the reset. In DFU
// mode every reset re-enumerates into whatever SetReturnAfterReset chooses.
void Terminal::BusReset(std::uint64_t now) {
  if (presence_.mode == Mode::Application) {
    if (state_ == DFU_STATE_APP_IDLE && config_.dfu.appResetReenumerates) {
      // A plain USB reset: the application starts again.
      SetReturn(Mode::Application, DFU_STATE_APP_IDLE, DFU_STATUS_OK);
      Leave(now + config_.dfu.reenumerationDelay);
      return;
    }
    // Only a terminal waiting in appDETACH re-enumerates into DFU mode.
    if (state_ != DFU_STATE_APP_DETACH) return;
    SetReturn(Mode::Dfu, DFU_STATE_DFU_IDLE, DFU_STATUS_OK);
    Leave(config_.faults.neverReturns ? std::nullopt : std::optional(now + config_.dfu.reenumerationDelay));
    return;
  }
  SetReturnAfterReset();
  Leave(now + config_.dfu.reenumerationDelay);
}

// ---- Requests at the USB level -------------------------------------------

platform::UsbTransfer Terminal::StringDescriptor(std::uint8_t index, std::string& logText) const {
  // Index 0 answers the language list and the manufacturer string uses brand in both modes.
  // Product and serial follow the current mode and can be stalled by faults, and any other index
  // stalls. These stalls bypass Stall(), so state_, status_ and the stall count stay untouched.
  logText += " " + std::to_string(index);
  const Faults& f = config_.faults;
  const auto answer = [](std::vector<std::uint8_t> data) {
    return platform::UsbTransfer{platform::UsbOutcome::Done, std::move(data)};
  };
  const platform::UsbTransfer stalled{platform::UsbOutcome::Stall, {}};
  switch (index) {
    case 0: return answer(LanguageDescriptor());
    case kManufacturerIndex: return answer(sim::StringDescriptor(config_.brand));
    case kProductIndex:
      if (f.noProductString || f.unreadableProduct) return stalled;
      return answer(sim::StringDescriptor(CurrentProduct()));
    case kSerialIndex:
      if (!PresentsSerial() || f.unreadableSerial) return stalled;
      return answer(sim::StringDescriptor(CurrentSerial()));
    default: return stalled;
  }
}

// The answer to DFU_DETACH in application mode: the next status word of the
// script (none for "none" and "silent"). Only appIDLE takes the request.
platform::UsbTransfer Terminal::DetachAnswer(std::uint16_t hostTimeout, std::string& logText) {
  // Any state but appIDLE goes through Stall(). kNoAnswer and kSilentDetach both complete with no
  // data, but only the silent one is taken as a detach. Among status words only 0x9000 starts the
  // detach; 6900, for instance, is sent back while the terminal stays in appIDLE.
  logText += " " + std::to_string(hostTimeout);
  if (state_ != DFU_STATE_APP_IDLE) return Stall();
  const bool willDetach = (config_.dfu.attributes & DFU_ATTR_WILL_DETACH) != 0;
  const std::uint16_t answer = NextDetachAnswer();
  if (answer == kNoAnswer || answer == kSilentDetach) {
    logText += answer == kNoAnswer ? " -> none" : " -> silent";
    if (answer == kSilentDetach) AcceptLeaveRequest(willDetach, platform::NowMs(), hostTimeout);
    return {platform::UsbOutcome::Done, {}};
  }
  const std::vector<std::uint8_t> sw = StatusWord(answer);
  logText += " -> " + Hex(sw);
  if (answer == 0x9000) AcceptLeaveRequest(willDetach, platform::NowMs(), hostTimeout);
  return {platform::UsbOutcome::Done, sw};
}

// Builds the six-byte GETSTATUS reply: status, the poll timeout as 24 bits little-endian, the
// state and a zero string index. Bits above 24 are dropped, so 0x012345 goes out as 45 23 01.
std::vector<std::uint8_t> Terminal::StatusReply(std::uint32_t pollTimeout) const {
  return {status_,
          static_cast<std::uint8_t>(pollTimeout),
          static_cast<std::uint8_t>(pollTimeout >> 8),
          static_cast<std::uint8_t>(pollTimeout >> 16),
          state_,
          0};
}

// ---- CT-API ---------------------------------------------------------------

std::vector<std::uint8_t> Terminal::HandleCtApiCommand(const std::vector<std::uint8_t>& command) {
  // Advance runs first so that a due return or timeout takes effect before reachability is
  // checked. An unreachable terminal answers with nothing and logs nothing.
  Advance();
  if (!CtApiReachable()) return {};
  LogRequest("CTAPI " + Hex(command));
  auto withStatus = [](std::vector<std::uint8_t> data, std::uint16_t sw) {
    data.push_back(static_cast<std::uint8_t>(sw >> 8));
    data.push_back(static_cast<std::uint8_t>(sw));
    return data;
  };
  // A command shorter than CLA INS P1 P2 gets 6700, a class byte other than 0x20 gets 6E00, and an
  // unknown instruction ends in 6D00. All of these are logged like any other command.
  if (command.size() < 4) return StatusWord(0x6700);
  if (command[0] != 0x20) return StatusWord(0x6E00);
  const std::uint8_t ins = command[1], p1 = command[2], p2 = command[3];
  const Faults& f = config_.faults;
  if (ins == 0x13 && p1 == 0x00 && p2 == 0x46) return withStatus(ManufacturerData(), 0x9000);
  // INS 0x71 reads descriptors by P2: 1 the device descriptor, 2 the product string, 3 the serial
  // and 4 the configuration set, while other values get 6A86. A missing or unreadable string
  // answers 6A82 rather than stalling.
  if (ins == 0x71 && p1 == 0x00) {
    switch (p2) {
      case 1:
        return withStatus(DeviceDescriptor(CurrentProductId(), CurrentBcdDevice(), !f.noProductString,
                                           PresentsSerial()),
                          0x9000);
      case 2:
        if (f.noProductString || f.unreadableProduct) return StatusWord(0x6A82);
        return withStatus(sim::StringDescriptor(CurrentProduct()), 0x9000);
      case 3:
        if (!PresentsSerial() || f.unreadableSerial) return StatusWord(0x6A82);
        // This reads config_.serial rather than CurrentSerial(); reachability already limits the
        // command to application mode, where the two agree.
        return withStatus(sim::StringDescriptor(config_.serial), 0x9000);
      case 4: return withStatus(ConfigurationSet(config_.dfu, false, !f.noFunctionalDescriptor), 0x9000);
      default: return StatusWord(0x6A86);
    }
  }
  // INS 0x51 with P2 0x10 asks for the detach over CT-API, with no state check. It always behaves
  // as will-detach with the terminal's own detachTimeout, so an accepted request leaves the bus at
  // once. The outcome is added to the log entry written above, and a silent or absent answer
  // returns no bytes.
  if (ins == 0x51 && p1 == 0x00 && p2 == 0x10) {
    const std::uint16_t answer = NextDetachAnswer();
    const bool silent = answer == kNoAnswer || answer == kSilentDetach;
    requests_.back().text += answer == kNoAnswer ? " -> none" : silent ? " -> silent" : " -> " + Hex(StatusWord(answer));
    if (answer == kSilentDetach || answer == 0x9000) AcceptLeaveRequest(true, platform::NowMs(), config_.dfu.detachTimeout);
    if (silent) return {};
    return StatusWord(answer);
  }
  return StatusWord(0x6D00);
}

}  // namespace sim
