#include "detach_exchange.h"

#include "PXTDFUUpgrade.h"
#include "ctapi.h"
#include "driver_requests.h"
#include "platform/devices/driver_contract.h"
#include "platform/sync/clock.h"
#include "status_block.h"
#include "stop_request.h"

namespace pxt {
namespace {

constexpr std::uint8_t kCtApiTerminal = 1;  // dad: the terminal itself
constexpr std::uint8_t kCtApiHost = 2;      // sad
constexpr std::uint32_t kResetRounds = 3;
constexpr std::uint32_t kResetSettleMs = 1000;
// A request that fails as the terminal leaves the bus: the driver's word that
// it has gone may come a moment after the failure.
constexpr std::uint32_t kLeftGraceMs = 1000;

enum class Form { Driver, CtApi };

struct Verdict {
  bool askAgain = false;
  DetachOutcome result = DetachOutcome::Accepted;
};

// Turns the terminal's answers into an outcome, keeping the poll counters of
// one exchange and the hints for the status block.
class StatusWordJudge {
 public:
  explicit StatusWordJudge(Form form) : form_(form) {}

  Verdict Judge(std::uint8_t sw1, std::uint8_t sw2) {
    switch (sw1) {
      case 0x63: return WrongPin(sw2);
      case 0x64: return PinEntry(sw2);
      default: break;
    }
    switch (sw1 << 8 | sw2) {
      case 0x9000: return Outcome(DetachOutcome::Accepted);
      case 0x6900: return Outcome(DetachOutcome::Refused);
      case 0x6941:
        if (++idleScreenPolls_ > kMaxPinPolls) return Outcome(DetachOutcome::EntryTimeout);
        if (!wrongPinSeen_) SetStatusValue(StatusValue::StatusCode, UPG_ST_HINT_IDLE_SCREEN);
        return AskAgain();
      default: return Unlisted();
    }
  }

 private:
  static Verdict Outcome(DetachOutcome result) { return Verdict{false, result}; }
  static Verdict AskAgain() { return Verdict{true, DetachOutcome::Accepted}; }
  // The driver form lets the terminal go ahead on answers it does not know;
  // the CT-API form insists on a known one.
  Verdict Unlisted() const {
    return Outcome(form_ == Form::Driver ? DetachOutcome::Accepted : DetachOutcome::CtApiFailure);
  }

  Verdict WrongPin(std::uint8_t sw2) {
    if (sw2 == 0) return Outcome(DetachOutcome::PinError);
    if (++wrongPinPolls_ > kMaxPinPolls) return Outcome(DetachOutcome::EntryTimeout);
    wrongPinSeen_ = true;
    SetStatusValue(StatusValue::StatusCode, UPG_ST_HINT_WRONG_PIN);
    return AskAgain();
  }

  Verdict PinEntry(std::uint8_t sw2) {
    if (sw2 == 0x00) return ++entryTimeouts_ > kMaxEntryTimeouts ? Outcome(DetachOutcome::EntryTimeout) : AskAgain();
    if (sw2 == 0x01) return Outcome(DetachOutcome::PinAborted);
    if (sw2 == 0x02) return Unlisted();
    if (sw2 <= 0x06) return Outcome(DetachOutcome::PinLocked1Min);
    if (sw2 <= 0x0A) return Outcome(DetachOutcome::PinLocked10Min);
    if (sw2 <= 0x14) return Outcome(DetachOutcome::PinLocked1H);
    return Outcome(DetachOutcome::PinLocked24H);
  }

  Form form_;
  std::uint32_t idleScreenPolls_ = 0;
  std::uint32_t wrongPinPolls_ = 0;
  std::uint32_t entryTimeouts_ = 0;
  bool wrongPinSeen_ = false;
};

// One second between two questions, cut short by a removal or a stop.
// True to ask again; otherwise result holds the outcome.
bool PauseBeforeAskingAgain(platform::EventHandle removalEvent, DetachOutcome* result) {
  switch (WaitUnlessStopped(removalEvent, kPinPollIntervalMs)) {
    case StoppableWaitResult::TimedOut: return true;
    case StoppableWaitResult::Signalled: *result = DetachOutcome::DeviceLost; return false;
    case StoppableWaitResult::Stopped: *result = DetachOutcome::Stopped; return false;
    case StoppableWaitResult::Failed: break;
  }
  *result = DetachOutcome::PinError;
  return false;
}

// The terminal has accepted: from here on bytes may be written, and a stop is
// refused, unless one came first; then nothing more goes to the terminal.
DetachOutcome TakeAcceptance() {
  return EnterTransferStage(TransferStage::Committed) ? DetachOutcome::Accepted : DetachOutcome::Stopped;
}

// A terminal that re-enumerates while it answers (or before the reset rounds
// ask it) has taken the detach: its watch tells it has gone.
bool TerminalLeft(platform::EventHandle watchEvent) {
  return platform::WaitForEvent(watchEvent, kLeftGraceMs) == platform::WaitResult::Signalled;
}

// A terminal that does not detach by itself waits in appDETACH for the host's
// reset. Looks for that state a few times and resets it once found.
DetachOutcome ResetDetachedTerminal(SharedDevice& device, platform::EventHandle watchEvent,
                                    std::uint16_t detachTimeoutMs) {
  for (std::uint32_t round = 1; round <= kResetRounds; ++round) {
    std::uint8_t state = 0;
    if (DfuGetState(ViewOf(device), &state)) {
      return TerminalLeft(watchEvent) ? DetachOutcome::Accepted : DetachOutcome::RequestFailure;
    }
    if (state == DFU_STATE_APP_DETACH) {
      if (DfuBusReset(ViewOf(device))) return DetachOutcome::RequestFailure;
      if (platform::WaitForEvent(watchEvent, detachTimeoutMs + kResetSettleMs) == platform::WaitResult::Failed) {
        // No watch to let go of the handle once the terminal is gone: it closes here.
        device.reset();
      }
      return DetachOutcome::Accepted;
    }
    if (round < kResetRounds) platform::SleepMs(detachTimeoutMs / 10u);
  }
  return DetachOutcome::Accepted;
}

}  // namespace

DetachOutcome RunDriverDetachExchange(SharedDevice& device, platform::EventHandle watchEvent,
                                      bool willDetach, platform::EventHandle removalEvent,
                                      std::uint16_t detachTimeoutMs) {
  std::uint8_t state = 0;
  if (DfuGetState(ViewOf(device), &state)) return DetachOutcome::RequestFailure;
  if (state != DFU_STATE_APP_IDLE) return DetachOutcome::Refused;

  StatusWordJudge judge(Form::Driver);
  DetachOutcome result = DetachOutcome::Accepted;
  for (;;) {
    if (StopTaken()) return DetachOutcome::Stopped;
    std::uint8_t reply[2] = {0, 0};
    std::uint16_t replyLength = sizeof reply;
    if (DfuDetach(ViewOf(device), &detachTimeoutMs, reply, &replyLength)) {
      if (!TerminalLeft(watchEvent)) return DetachOutcome::RequestFailure;
      return TakeAcceptance();  // gone: no status word to judge, no reset to send
    }
    if (replyLength != 2) break;  // no status word: the terminal simply went ahead
    const Verdict verdict = judge.Judge(reply[0], reply[1]);
    result = verdict.result;
    if (!verdict.askAgain || !PauseBeforeAskingAgain(removalEvent, &result)) break;
  }
  if (result == DetachOutcome::Accepted) result = TakeAcceptance();

  if (result == DetachOutcome::Accepted && !willDetach) return ResetDetachedTerminal(device, watchEvent, detachTimeoutMs);
  return result;
}

DetachOutcome RunCtApiDetachExchange(std::uint16_t terminalNumber, platform::EventHandle removalEvent) {
  if (CT_init(terminalNumber, terminalNumber) != CT_OK) return DetachOutcome::CtApiFailure;

  StatusWordJudge judge(Form::CtApi);
  DetachOutcome result = DetachOutcome::Accepted;
  for (;;) {
    if (StopTaken()) {
      result = DetachOutcome::Stopped;
      break;
    }
    std::uint8_t dad = kCtApiTerminal;
    std::uint8_t sad = kCtApiHost;
    std::uint8_t answer[2] = {0, 0};
    std::uint16_t answerLength = sizeof answer;
    if (CT_data(terminalNumber, &dad, &sad, sizeof kSwitchToDfuCommand, kSwitchToDfuCommand, &answerLength,
                answer) != CT_OK ||
        answerLength != 2) {
      result = DetachOutcome::CtApiFailure;
      break;
    }
    const Verdict verdict = judge.Judge(answer[0], answer[1]);
    result = verdict.result;
    if (!verdict.askAgain || !PauseBeforeAskingAgain(removalEvent, &result)) break;
  }
  if (result == DetachOutcome::Accepted) result = TakeAcceptance();
  CT_close(terminalNumber);
  return result;
}

std::uint32_t DetachFailureStatus(DetachOutcome outcome) {
  switch (outcome) {
    case DetachOutcome::DeviceLost: return UPG_ST_DEVICE_LOST;
    case DetachOutcome::PinError: return UPG_ST_PIN_ERROR;
    case DetachOutcome::PinAborted: return UPG_ST_PIN_ABORTED;
    case DetachOutcome::PinLocked1Min: return UPG_ST_PIN_LOCKED_1MIN;
    case DetachOutcome::PinLocked10Min: return UPG_ST_PIN_LOCKED_10MIN;
    case DetachOutcome::PinLocked1H: return UPG_ST_PIN_LOCKED_1H;
    case DetachOutcome::PinLocked24H: return UPG_ST_PIN_ABORTED;  // the wizard knows a 24 h lock as an abort
    case DetachOutcome::Stopped: return UPG_ST_PIN_ABORTED;       // the user broke the dialogue off, here at the host
    case DetachOutcome::EntryTimeout: return UPG_ST_ENTRY_TIMEOUT;
    case DetachOutcome::Refused: return UPG_ST_DEVICE_BUSY;
    case DetachOutcome::Accepted:
    case DetachOutcome::CtApiFailure:
    case DetachOutcome::RequestFailure: break;
  }
  return UPG_ST_HOST_FAILURE;
}

}  // namespace pxt
