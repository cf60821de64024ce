// A simulated terminal seen through its USB port, for the driver request
// mapping: control transfers go to the terminal's USB side, the driver's own
// parts (information block, transfer variant, removal registrations) come from
// the terminal's configuration and the bus that holds it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/devices/usb_device_port.h"
#include "sim/terminal.h"

namespace sim {

class TerminalUsbPort final : public platform::UsbDevicePort {
 public:
  // Keeps an event to set when the terminal leaves; 0 or a system error code.
  using RemovalRegistration = std::function<std::uint32_t(std::int32_t)>;

  TerminalUsbPort(Terminal& terminal, RemovalRegistration registration);

  platform::UsbTransfer Control(const platform::UsbSetup& setup, const std::vector<std::uint8_t>& outData) override;
  platform::UsbOutcome ResetPort() override;
  bool Present() override;
  std::uint16_t DfuInterface() override;
  std::vector<std::uint8_t> DriverInformation() override;
  bool ServesTransferRequest(std::uint32_t code) override;
  std::uint32_t RegisterRemovalEvent(std::int32_t eventHandle) override;
  void BeginDriverRequest(std::uint32_t code) override;

 private:
  Terminal& terminal_;
  RemovalRegistration registration_;
  std::string driverTag_;  // " EX" while the second transfer variant is served
};

}  // namespace sim
