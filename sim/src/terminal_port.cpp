/*
 * Adapts a Terminal to the USB port interface that the platform driver code drives. Control
 * transfers, port resets and presence checks go to the terminal, and removal registration goes to
 * a callback given at construction. BeginDriverRequest records whether the current request is the
 * EX transfer, and Control hands that tag to the terminal.
 */
#include "sim/terminal_port.h"

#include "platform/devices/driver_contract.h"

namespace sim {

TerminalUsbPort::TerminalUsbPort(Terminal& terminal, RemovalRegistration registration)
    : terminal_(terminal), registration_(std::move(registration)) {}

platform::UsbTransfer TerminalUsbPort::Control(const platform::UsbSetup& setup,
                                               const std::vector<std::uint8_t>& outData) {
  return terminal_.UsbControl(setup, outData, driverTag_);
}

platform::UsbOutcome TerminalUsbPort::ResetPort() {
  terminal_.UsbPortReset();
  // Presence is read after the reset, so a reset that takes the terminal off the bus reports Gone.
  return terminal_.CurrentPresence().present ? platform::UsbOutcome::Done : platform::UsbOutcome::Gone;
}

bool TerminalUsbPort::Present() {
  // Advancing first lets a scheduled leave or return take effect before presence is answered.
  terminal_.Advance();
  return terminal_.CurrentPresence().present;
}

std::uint16_t TerminalUsbPort::DfuInterface() { return terminal_.DfuInterfaceNumber(); }

std::vector<std::uint8_t> TerminalUsbPort::DriverInformation() { return terminal_.DriverInformation(); }

// The simulated driver serves only the transfer variant its information block announces.
bool TerminalUsbPort::ServesTransferRequest(std::uint32_t code) {
  // A driverInfo of 2 or more serves only IOCTL_DFU_TRANSFER_EX; lower values serve only
  // IOCTL_DFU_TRANSFER.
  return code == (terminal_.Config().dfu.driverInfo >= 2 ? IOCTL_DFU_TRANSFER_EX : IOCTL_DFU_TRANSFER);
}

std::uint32_t TerminalUsbPort::RegisterRemovalEvent(std::int32_t eventHandle) {
  terminal_.LogRequest("REGISTER_REMOVAL_EVENT");
  // Without a callback the registration reports 0.
  return registration_ ? registration_(eventHandle) : 0;
}

void TerminalUsbPort::BeginDriverRequest(std::uint32_t code) {
  driverTag_ = code == IOCTL_DFU_TRANSFER_EX ? " EX" : "";
}

}  // namespace sim
