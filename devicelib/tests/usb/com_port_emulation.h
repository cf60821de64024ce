// An emulated terminal attached as a USB virtual COM port: in application
// mode its USB device has a CDC ACM function and, below it, the tty
// /dev/ttyACM0, which is the simulator's CT-API serial side (its
// pseudo-terminal, linked as the node). In DFU mode it is a plain DFU device.
#pragma once

#include <memory>
#include <string>

#include "emulated_terminal.h"
#include "sim/transport/serial_port_server.h"

namespace pxt::test {

class ComPortAttachment final : public EmulatedAttachment {
 public:
  // The serial side answers from usb's terminal. Null when it cannot start.
  static std::shared_ptr<ComPortAttachment> Create(EmulatedTerminal& usb, std::string* error);

  std::vector<std::uint8_t> ApplicationConfiguration() const override;
  void Publish(UMockdevTestbed* testbed, const std::string& usbSysPath) override;
  void Withdraw(UMockdevTestbed* testbed) override;

  static constexpr const char* kTtyNode = "/dev/ttyACM0";

 private:
  explicit ComPortAttachment(std::unique_ptr<sim::transport::SerialPortServer> serial) : serial_(std::move(serial)) {}

  std::unique_ptr<sim::transport::SerialPortServer> serial_;
  std::string functionPath_;
  std::string ttyPath_;
  std::string nodeLink_;
};

}  // namespace pxt::test
