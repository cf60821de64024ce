// The terminal at the USB level: setup packets on its default pipe are decoded
// here and handed to the handlers the DFU 1.1 state rules are written in.
// Standard requests answer descriptors; DFU 1.1 class requests go to the DFU
// interface. Every host reaches the terminal through this door: the terminal's
// driver (TerminalDriver, through the platform's driver request mapping) and
// the emulated usbfs device of the Linux backend's tests.
#include <algorithm>
#include <string>

#include "platform/devices/driver_contract.h"
#include "platform/sync/clock.h"
#include "sim/descriptors.h"
#include "sim/terminal.h"

namespace sim {
namespace {

using platform::UsbOutcome;
using platform::UsbSetup;
using platform::UsbTransfer;

bool IsClassRequest(const UsbSetup& setup) {
  return (setup.requestType & platform::USB_TYPE_MASK) == platform::USB_TYPE_CLASS;
}

// The record's first words; the handlers append what they decide.
std::string RecordName(const UsbSetup& setup, std::size_t outLength, const std::string& driverTag) {
  if (!IsClassRequest(setup)) {
    if (setup.request != platform::USB_REQ_GET_DESCRIPTOR) return "STANDARD " + std::to_string(setup.request);
    switch (setup.value >> 8) {
      case platform::USB_DT_DEVICE: return "DEVICE_DESCRIPTOR";
      case platform::USB_DT_CONFIG: return "CONFIGURATION_DESCRIPTOR";
      case platform::USB_DT_STRING: return "STRING_DESCRIPTOR";
      case platform::USB_DT_DFU_FUNCTIONAL: return "FUNCTIONAL_DESCRIPTOR";
      default: return "DESCRIPTOR " + std::to_string(setup.value >> 8);
    }
  }
  switch (setup.request) {
    case platform::DFU_REQ_DETACH: return "DETACH";
    case platform::DFU_REQ_DNLOAD: return "DNLOAD " + std::to_string(outLength) + driverTag;
    case platform::DFU_REQ_UPLOAD: return "UPLOAD " + std::to_string(setup.length) + driverTag;
    case platform::DFU_REQ_GETSTATUS: return "GETSTATUS";
    case platform::DFU_REQ_CLRSTATUS: return "CLRSTATUS";
    case platform::DFU_REQ_GETSTATE: return "GETSTATE";
    case platform::DFU_REQ_ABORT: return "ABORT";
    default: return "CLASS " + std::to_string(setup.request);
  }
}

// The name a zeroBytes fault uses for the request: the driver request it serves.
std::string FaultName(const std::string& recordName) {
  const std::string first = recordName.substr(0, recordName.find(' '));
  return first == "CONFIGURATION_DESCRIPTOR" ? "FUNCTIONAL_DESCRIPTOR" : first;
}

UsbTransfer Stalled() { return {UsbOutcome::Stall, {}}; }

}  // namespace

UsbTransfer Terminal::UsbControl(const UsbSetup& setup, const std::vector<std::uint8_t>& outData,
                                 const std::string& driverTag) {
  Advance();
  if (!presence_.present) return {UsbOutcome::Gone, {}};
  const std::uint64_t now = platform::NowMs();
  const std::string name = RecordName(setup, outData.size(), driverTag);
  std::string text = name;
  if (IsClassRequest(setup) && now < pollDeadline_) {
    ++pacingViolations_;
    text += " EARLY";
  }
  UsbTransfer reply = IsClassRequest(setup) ? UsbDfuRequest(setup, outData, text) : UsbStandardRequest(setup, text);
  if (reply.outcome == UsbOutcome::Done && ZeroBytesFor(FaultName(name))) reply.data.clear();
  if (reply.data.size() > setup.length) reply.data.resize(setup.length);
  if (reply.outcome == UsbOutcome::Stall) text += " STALL";
  requests_.push_back({now, text});
  return reply;
}

UsbTransfer Terminal::UsbStandardRequest(const UsbSetup& setup, std::string& logText) {
  if (setup.request != platform::USB_REQ_GET_DESCRIPTOR || !setup.IsIn()) return Stalled();
  const auto index = static_cast<std::uint8_t>(setup.value);
  const Faults& f = config_.faults;
  switch (setup.value >> 8) {
    case platform::USB_DT_DEVICE:
      return {UsbOutcome::Done,
              DeviceDescriptor(CurrentProductId(), CurrentBcdDevice(), !f.noProductString, PresentsSerial())};
    case platform::USB_DT_CONFIG:
      return {UsbOutcome::Done,
              ConfigurationSet(config_.dfu, presence_.mode == Mode::Dfu, !f.noFunctionalDescriptor)};
    case platform::USB_DT_STRING:
      return StringDescriptor(index, logText);
    case platform::USB_DT_DFU_FUNCTIONAL:
      if (f.noFunctionalDescriptor) return Stalled();
      return {UsbOutcome::Done, FunctionalDescriptor(config_.dfu)};
    default:
      return Stalled();
  }
}

UsbTransfer Terminal::UsbDfuRequest(const UsbSetup& setup, const std::vector<std::uint8_t>& outData,
                                    std::string& logText) {
  if ((setup.requestType & platform::USB_RECIP_MASK) != platform::USB_RECIP_INTERFACE ||
      setup.index != DfuInterfaceNumber() || config_.faults.noFunctionalDescriptor)
    return Stalled();
  const bool in = setup.IsIn();
  if (setup.request == platform::DFU_REQ_DETACH) return UsbDetach(setup, logText);
  if (presence_.mode == Mode::Application) {
    if (setup.request == platform::DFU_REQ_GETSTATUS && in) return {UsbOutcome::Done, StatusReply(0)};
    if (setup.request == platform::DFU_REQ_GETSTATE && in) return {UsbOutcome::Done, {state_}};
    // Anything else is not valid in application mode.
    return Stall();
  }
  const bool busy = state_ == DFU_STATE_DNBUSY || state_ == DFU_STATE_MANIFEST ||
                    state_ == DFU_STATE_MANIFEST_WAIT_RESET;
  switch (setup.request) {
    case platform::DFU_REQ_GETSTATUS:
      if (!in) break;
      return busy ? Stall() : DfuGetStatus();
    case platform::DFU_REQ_GETSTATE:
      if (!in) break;
      return busy ? Stall() : UsbTransfer{UsbOutcome::Done, {state_}};
    case platform::DFU_REQ_CLRSTATUS:
      if (in || state_ != DFU_STATE_ERROR) break;
      state_ = DFU_STATE_DFU_IDLE;
      status_ = DFU_STATUS_OK;
      return {UsbOutcome::Done, {}};
    case platform::DFU_REQ_DNLOAD:
      if (in || busy) break;
      return Download(outData, logText);
    case platform::DFU_REQ_UPLOAD:
      if (!in || busy) break;
      return Upload(setup.length);
    case platform::DFU_REQ_ABORT:
      if (in || busy) break;
      return Abort();
    default:
      break;
  }
  return Stall();
}

// DFU_DETACH comes in two forms. With a 2-byte IN data stage the terminal
// returns its status word (the administrator PIN dialogue). Without a data
// stage it is the plain DFU 1.1 request: accepted, or stalled when the
// terminal refuses, since a refusal cannot be said otherwise. A terminal that
// never gives a status word (every answer "none") is a plain DFU 1.1 device:
// it stalls the status-word form, changing nothing, and takes the plain one.
UsbTransfer Terminal::UsbDetach(const UsbSetup& setup, std::string& logText) {
  UsbTransfer answer = UsbDetachAnswer(setup, logText);
  const LeaveDuringDetach leave = config_.faults.leavesDuringDetach;
  const bool accepted = answer.outcome == UsbOutcome::Done && (!presence_.present || state_ == DFU_STATE_APP_DETACH);
  if (leave == LeaveDuringDetach::No || !accepted) return answer;
  // It re-enumerates at once, whatever it says of detaching by itself; the
  // status stage of the request is lost on the way.
  if (presence_.present) {
    SetReturn(Mode::Dfu, DFU_STATE_DFU_IDLE, DFU_STATUS_OK);
    const std::uint64_t now = platform::NowMs();
    Leave(config_.faults.neverReturns ? std::nullopt : std::optional(now + config_.dfu.reenumerationDelay));
  }
  logText += " LEFT";
  return {leave == LeaveDuringDetach::Gone ? UsbOutcome::Gone : UsbOutcome::Failed, {}};
}

UsbTransfer Terminal::UsbDetachAnswer(const UsbSetup& setup, std::string& logText) {
  if (presence_.mode == Mode::Dfu) return Stall();
  const auto& answers = config_.detachAnswers;
  const bool plainDevice = !config_.faults.refuseDetach &&
                           std::all_of(answers.begin(), answers.end(), [](std::uint16_t a) { return a == kNoAnswer; });
  if (setup.IsIn()) {
    if (setup.length < 2 || plainDevice) {
      logText += " " + std::to_string(setup.value) + " STATUS-WORD";
      return Stalled();
    }
    return DetachAnswer(setup.value, logText);
  }
  if (setup.length != 0) return Stall();
  if (plainDevice) {
    // DFU 1.1: accepted in appIDLE, then the terminal waits for the reset
    // (or detaches by itself when it says it will).
    logText += " " + std::to_string(setup.value);
    if (state_ != DFU_STATE_APP_IDLE) return Stall();
    AcceptLeaveRequest((config_.dfu.attributes & DFU_ATTR_WILL_DETACH) != 0, platform::NowMs(), setup.value);
    return {UsbOutcome::Done, {}};
  }
  const UsbTransfer answer = DetachAnswer(setup.value, logText);
  if (answer.outcome != UsbOutcome::Done) return answer;
  const bool accepted = answer.data.empty() || (answer.data[0] == 0x90 && answer.data[1] == 0x00);
  return accepted ? UsbTransfer{UsbOutcome::Done, {}} : Stalled();
}

void Terminal::UsbPortReset() {
  Advance();
  if (!presence_.present) return;
  requests_.push_back({platform::NowMs(), "BUS_RESET"});
  BusReset(platform::NowMs());
}

std::uint16_t Terminal::DfuInterfaceNumber() const {
  // In application mode the smart-card interface comes first.
  return presence_.mode == Mode::Dfu ? 0 : 1;
}

std::vector<std::uint8_t> Terminal::DriverInformation() {
  requests_.push_back({platform::NowMs(), "GET_INFO"});
  if (ZeroBytesFor("GET_INFO")) return {};
  return {9, 1, 0, 0, config_.dfu.driverInfo, 0, 0, 0, 0};
}

}  // namespace sim
