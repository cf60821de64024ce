/*
 * Puts a driver-style IoControl in front of a Terminal. Each request first checks that the
 * terminal is present, then checks the scenario's injected failures under the request's name. Only
 * then does platform::CarryDriverRequest carry it to the terminal through a TerminalUsbPort,
 * keeping state_ along the way. Request wraps IoControl for byte vectors.
 */
#include "sim/terminal_driver.h"

#include <string>

#include "platform/devices/driver_contract.h"

namespace sim {
namespace {

// The names a scenario's failRequests use: the driver request, and for the
// two transfer requests the direction.
std::string FaultName(std::uint32_t code, std::uint32_t outputCapacity) {
  // Both transfer codes map by direction: a non-zero output capacity counts as UPLOAD, otherwise
  // DNLOAD, so the two variants share one fault counter per direction. Every unknown code counts
  // under "UNKNOWN".
  switch (code) {
    case IOCTL_DFU_BUS_RESET: return "BUS_RESET";
    case IOCTL_DFU_DETACH: return "DETACH";
    case IOCTL_DFU_GET_DEVICE_DESCRIPTOR: return "DEVICE_DESCRIPTOR";
    case IOCTL_DFU_GET_FUNCTIONAL_DESCRIPTOR: return "FUNCTIONAL_DESCRIPTOR";
    case IOCTL_DFU_GETSTATUS: return "GETSTATUS";
    case IOCTL_DFU_CLRSTATUS: return "CLRSTATUS";
    case IOCTL_DFU_ABORT: return "ABORT";
    case IOCTL_DFU_TRANSFER:
    case IOCTL_DFU_TRANSFER_EX: return outputCapacity > 0 ? "UPLOAD" : "DNLOAD";
    case IOCTL_DFU_GETSTATE: return "GETSTATE";
    case IOCTL_DFU_REGISTER_REMOVAL_EVENT: return "REGISTER_REMOVAL_EVENT";
    case IOCTL_DFU_GET_STRING_DESCRIPTOR: return "STRING_DESCRIPTOR";
    case IOCTL_DFU_GET_INFO: return "GET_INFO";
    default: return "UNKNOWN";
  }
}

}  // namespace

TerminalDriver::TerminalDriver(Terminal& terminal, RemovalRegistration registration)
    : terminal_(terminal), port_(terminal, std::move(registration)) {}

std::uint32_t TerminalDriver::IoControl(std::uint32_t code, const void* input, std::uint32_t inputLength,
                                        void* output, std::uint32_t outputCapacity, std::uint32_t& bytesReturned) {
  // Zeroed first so every early return reports no output.
  bytesReturned = 0;
  // An absent terminal is turned away before any fault counter advances, so calls made while it is
  // away do not use up a failRequests position.
  if (!port_.Present()) return kErrorNotConnected;
  // A fault of the driver itself: the request never reaches the terminal.
  const std::string name = FaultName(code, outputCapacity);
  if (const auto error = terminal_.InjectedFailure(name)) {
    // Transfers log their length, taken from the output capacity for an upload and the input
    // length for a download: an upload of 64 bytes logs "UPLOAD 64 FAILED" followed by the error
    // code.
    const bool transfer = name == "UPLOAD" || name == "DNLOAD";
    const std::uint32_t length = outputCapacity > 0 ? outputCapacity : inputLength;
    terminal_.LogRequest(name + (transfer ? " " + std::to_string(length) : std::string()) + " FAILED " +
                         std::to_string(*error));
    return *error;
  }
  return platform::CarryDriverRequest(port_, state_, code, input, inputLength, output, outputCapacity,
                                      bytesReturned);
}

DriverReply TerminalDriver::Request(std::uint32_t code, const std::vector<std::uint8_t>& input,
                                    std::uint32_t outputCapacity) {
  DriverReply reply;
  // The output is sized to the full capacity before the call and trimmed to the bytes returned, so
  // an absent terminal or an injected failure gives empty output.
  reply.output.resize(outputCapacity);
  std::uint32_t returned = 0;
  reply.error = IoControl(code, input.data(), static_cast<std::uint32_t>(input.size()), reply.output.data(),
                          outputCapacity, returned);
  reply.output.resize(returned);
  return reply;
}

}  // namespace sim
