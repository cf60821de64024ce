// The driver requests as USB traffic. One thin function per request; the odd
// rules (detach forms, where the functional descriptor comes from, the driver's
// own block numbering) live here and nowhere else.
#include "platform/devices/usb_driver_requests.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/devices/driver_contract.h"
#include "platform/devices/error_codes.h"
#include "platform/devices/usb_descriptors.h"

namespace platform {
namespace {

constexpr std::uint16_t kDeviceDescriptorLength = 18;
constexpr std::uint16_t kFunctionalDescriptorLength = 9;
constexpr std::uint16_t kStringDescriptorCapacity = 255;
// Enough for every configuration a terminal presents (wTotalLength is 16 bits,
// but a longer set would not be a terminal's).
constexpr std::uint16_t kConfigurationCapacity = 1024;

// What the caller gets back from one request.
struct Reply {
  std::uint32_t error = 0;
  std::vector<std::uint8_t> data;
};

Reply FromTransfer(UsbTransfer transfer) {
  return {ErrorFromUsbOutcome(transfer.outcome), std::move(transfer.data)};
}

Reply GetDescriptor(UsbDevicePort& port, std::uint8_t type, std::uint8_t index, std::uint16_t language,
                    std::uint16_t length) {
  const UsbSetup setup{USB_DIR_IN, USB_REQ_GET_DESCRIPTOR, static_cast<std::uint16_t>(type << 8 | index), language,
                       length};
  return FromTransfer(port.Control(setup, {}));
}

Reply DfuIn(UsbDevicePort& port, std::uint8_t request, std::uint16_t value, std::uint16_t length) {
  const UsbSetup setup{DFU_REQUEST_IN, request, value, port.DfuInterface(), length};
  return FromTransfer(port.Control(setup, {}));
}

Reply DfuOut(UsbDevicePort& port, std::uint8_t request, std::uint16_t value, std::vector<std::uint8_t> data = {}) {
  const UsbSetup setup{DFU_REQUEST_OUT, request, value, port.DfuInterface(),
                       static_cast<std::uint16_t>(data.size())};
  return FromTransfer(port.Control(setup, data));
}

// The DFU functional descriptor is the type-0x21 descriptor that follows the
// DFU interface in the configuration set; the smart-card interface carries a
// class descriptor of the same type, so the interface decides.
std::optional<std::vector<std::uint8_t>> FunctionalDescriptorIn(const std::vector<std::uint8_t>& set) {
  bool inDfuInterface = false;
  for (const auto descriptor : UsbDescriptorsIn(set)) {
    if (const auto interface = InterfaceClassOf(descriptor))
      inDfuInterface = IsDfuInterface(interface->interfaceClass, interface->interfaceSubclass);
    else if (descriptor[1] == USB_DT_DFU_FUNCTIONAL && inDfuInterface && descriptor.size() >= kFunctionalDescriptorLength)
      return std::vector<std::uint8_t>(descriptor.begin(), descriptor.begin() + kFunctionalDescriptorLength);
  }
  return std::nullopt;
}

Reply FunctionalDescriptor(UsbDevicePort& port) {
  Reply set = GetDescriptor(port, USB_DT_CONFIG, 0, 0, kConfigurationCapacity);
  if (set.error != 0 || set.data.empty()) return {set.error, {}};
  if (auto functional = FunctionalDescriptorIn(set.data)) return {0, std::move(*functional)};
  // No DFU function: the driver fails the request as the device would stall it.
  return {ERROR_GEN_FAILURE, {}};
}

Reply StringDescriptor(UsbDevicePort& port, const std::vector<std::uint8_t>& input) {
  if (input.empty()) return {ERROR_INVALID_PARAMETER, {}};
  // String 0 is the language table and is asked without a language.
  const std::uint16_t language = input[0] == 0 ? 0 : USB_LANGID_EN_US;
  return GetDescriptor(port, USB_DT_STRING, input[0], language, kStringDescriptorCapacity);
}

// A terminal that leaves the bus while it answers DETACH has taken it: a
// will-detach terminal may re-enumerate before the status stage completes.
// The host then sees the device gone, or an I/O error from a device that is
// no longer there. Accepted, without a status word.
Reply DetachLeftTheBus(UsbDevicePort& port, UsbTransfer answer) {
  const bool left = answer.outcome == UsbOutcome::Gone || (answer.outcome == UsbOutcome::Failed && !port.Present());
  if (left) return {ERROR_SUCCESS, {}};
  return FromTransfer(std::move(answer));
}

// A terminal that asks for the administrator PIN says so in a status word: it
// answers DFU_DETACH with a 2-byte IN data stage. A plain DFU 1.1 device stalls
// that form and takes the request without a data stage.
Reply Detach(UsbDevicePort& port, const std::vector<std::uint8_t>& input, std::uint32_t outputCapacity) {
  if (input.size() < 2) return {ERROR_INVALID_PARAMETER, {}};
  const auto timeout = static_cast<std::uint16_t>(input[0] | input[1] << 8);
  if (outputCapacity >= DFU_DETACH_STATUS_WORD_LENGTH) {
    const UsbSetup setup{DFU_REQUEST_IN, DFU_REQ_DETACH, timeout, port.DfuInterface(), DFU_DETACH_STATUS_WORD_LENGTH};
    UsbTransfer withWord = port.Control(setup, {});
    if (withWord.outcome != UsbOutcome::Stall) return DetachLeftTheBus(port, std::move(withWord));
  }
  const UsbSetup plain{DFU_REQUEST_OUT, DFU_REQ_DETACH, timeout, port.DfuInterface(), 0};
  return DetachLeftTheBus(port, port.Control(plain, {}));
}

Reply Transfer(UsbDevicePort& port, UsbDriverState& state, std::uint32_t code, const std::vector<std::uint8_t>& input,
               std::uint32_t outputCapacity) {
  if (!port.ServesTransferRequest(code)) return {ERROR_INVALID_FUNCTION, {}};
  if (outputCapacity > 0xFFFF || input.size() > 0xFFFF) return {ERROR_INVALID_PARAMETER, {}};
  if (outputCapacity > 0) {
    Reply block = DfuIn(port, DFU_REQ_UPLOAD, state.blockNumber++, static_cast<std::uint16_t>(outputCapacity));
    // A short block ends the upload; the next one starts again at block 0.
    if (block.error != 0 || block.data.size() < outputCapacity) state.blockNumber = 0;
    return block;
  }
  const bool last = input.empty();
  Reply reply = DfuOut(port, DFU_REQ_DNLOAD, state.blockNumber++, input);
  if (last || reply.error != 0) state.blockNumber = 0;
  return reply;
}

Reply RegisterRemovalEvent(UsbDevicePort& port, const std::vector<std::uint8_t>& input) {
  if (input.size() < 4) return {ERROR_INVALID_PARAMETER, {}};
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | input[i];  // little-endian
  return {port.RegisterRemovalEvent(static_cast<std::int32_t>(value)), {}};
}

Reply Dispatch(UsbDevicePort& port, UsbDriverState& state, std::uint32_t code, const std::vector<std::uint8_t>& input,
               std::uint32_t outputCapacity) {
  switch (code) {
    case IOCTL_DFU_GET_DEVICE_DESCRIPTOR:
      return GetDescriptor(port, USB_DT_DEVICE, 0, 0, kDeviceDescriptorLength);
    case IOCTL_DFU_GET_FUNCTIONAL_DESCRIPTOR:
      return FunctionalDescriptor(port);
    case IOCTL_DFU_GET_STRING_DESCRIPTOR:
      return StringDescriptor(port, input);
    case IOCTL_DFU_GET_INFO:
      return {0, port.DriverInformation()};
    case IOCTL_DFU_GETSTATUS:
      return DfuIn(port, DFU_REQ_GETSTATUS, 0, 6);
    case IOCTL_DFU_GETSTATE:
      return DfuIn(port, DFU_REQ_GETSTATE, 0, 1);
    case IOCTL_DFU_CLRSTATUS:
      state.blockNumber = 0;
      return DfuOut(port, DFU_REQ_CLRSTATUS, 0);
    case IOCTL_DFU_ABORT:
      // Back to dfuIDLE: the next transfer starts again at block 0.
      state.blockNumber = 0;
      return DfuOut(port, DFU_REQ_ABORT, 0);
    case IOCTL_DFU_DETACH:
      return Detach(port, input, outputCapacity);
    case IOCTL_DFU_TRANSFER:
    case IOCTL_DFU_TRANSFER_EX:
      return Transfer(port, state, code, input, outputCapacity);
    case IOCTL_DFU_BUS_RESET: {
      state.blockNumber = 0;
      const UsbOutcome outcome = port.ResetPort();
      // A terminal that re-enumerates during the reset did what was asked.
      return {outcome == UsbOutcome::Gone ? 0 : ErrorFromUsbOutcome(outcome), {}};
    }
    case IOCTL_DFU_REGISTER_REMOVAL_EVENT:
      return RegisterRemovalEvent(port, input);
    default:
      return {ERROR_INVALID_FUNCTION, {}};
  }
}

}  // namespace

std::uint32_t ErrorFromUsbOutcome(UsbOutcome outcome) {
  switch (outcome) {
    case UsbOutcome::Done: return ERROR_SUCCESS;
    case UsbOutcome::Stall: return ERROR_GEN_FAILURE;  // the DFU error path: GETSTATUS tells why
    case UsbOutcome::NoAnswer: return ERROR_SEM_TIMEOUT;
    case UsbOutcome::Gone: return ERROR_DEVICE_NOT_CONNECTED;
    case UsbOutcome::Busy: return ERROR_SHARING_VIOLATION;
    case UsbOutcome::AccessDenied: return ERROR_ACCESS_DENIED;
    case UsbOutcome::Failed: return ERROR_GEN_FAILURE;
  }
  return ERROR_GEN_FAILURE;
}

std::uint32_t CarryDriverRequest(UsbDevicePort& port, UsbDriverState& state, std::uint32_t code, const void* input,
                                 std::uint32_t inputLength, void* output, std::uint32_t outputCapacity,
                                 std::uint32_t& bytesReturned) {
  bytesReturned = 0;
  if (output == nullptr) outputCapacity = 0;
  std::vector<std::uint8_t> in;
  if (input != nullptr && inputLength > 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(input);
    in.assign(bytes, bytes + inputLength);
  }
  if (!port.Present()) return ERROR_DEVICE_NOT_CONNECTED;
  port.BeginDriverRequest(code);
  Reply reply = Dispatch(port, state, code, in, outputCapacity);
  const std::size_t count = std::min<std::size_t>(reply.data.size(), outputCapacity);
  if (count > 0) std::memcpy(output, reply.data.data(), count);
  bytesReturned = static_cast<std::uint32_t>(count);
  return reply.error;
}

}  // namespace platform
