#include "com_port_emulation.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace pxt::test {
namespace {

// Configuration with a CDC ACM function: communication interface (class 2,
// ACM subclass 2, AT protocol) with its header, call management, ACM and
// union descriptors and an interrupt endpoint, then the data interface
// (class 0x0A) with two bulk endpoints.
const std::vector<std::uint8_t> kCdcAcmConfiguration = {
    9, 0x02, 67, 0, 2, 1, 0, 0x80, 50,
    9, 0x04, 0, 0, 1, 0x02, 0x02, 0x01, 0,
    5, 0x24, 0x00, 0x10, 0x01,
    5, 0x24, 0x01, 0x00, 0x01,
    4, 0x24, 0x02, 0x02,
    5, 0x24, 0x06, 0x00, 0x01,
    7, 0x05, 0x83, 0x03, 8, 0, 16,
    9, 0x04, 1, 0, 2, 0x0A, 0x00, 0x00, 0,
    7, 0x05, 0x81, 0x02, 64, 0, 0,
    7, 0x05, 0x02, 0x02, 64, 0, 0,
};

bool Add(UMockdevTestbed* testbed, const std::string& record) {
  GError* error = nullptr;
  if (umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) return true;
  std::fprintf(stderr, "COM port emulation: %s\n", error ? error->message : "cannot add a device");
  g_clear_error(&error);
  return false;
}

void Remove(UMockdevTestbed* testbed, std::string& sysPath) {
  if (sysPath.empty()) return;
  umockdev_testbed_uevent(testbed, sysPath.c_str(), "remove");
  umockdev_testbed_remove_device(testbed, sysPath.c_str());
  sysPath.clear();
}

}  // namespace

std::shared_ptr<ComPortAttachment> ComPortAttachment::Create(EmulatedTerminal& usb, std::string* error) {
  auto serial = sim::transport::SerialPortServer::Create(
      [&usb](const std::vector<std::uint8_t>& command) { return usb.CtApiCommand(command); }, error);
  if (!serial) return nullptr;
  return std::shared_ptr<ComPortAttachment>(new ComPortAttachment(std::move(serial)));
}

std::vector<std::uint8_t> ComPortAttachment::ApplicationConfiguration() const { return kCdcAcmConfiguration; }

// As the kernel shows cdc_acm's work: the interface, then its tty.
void ComPortAttachment::Publish(UMockdevTestbed* testbed, const std::string& usbSysPath) {
  const std::string function = usbSysPath + "/1-1:1.0";
  const std::string tty = function + "/tty/ttyACM0";
  if (Add(testbed, "P: " + function.substr(4) +
                       "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=cdc_acm\n"
                       "A: bInterfaceNumber=00\\n\nA: bInterfaceClass=02\\n\nA: bInterfaceSubClass=02\\n\n"))
    functionPath_ = function;
  // The node is the simulator's pseudo-terminal: the program under test opens
  // /dev/ttyACM0 and talks to the terminal's serial side.
  gchar* root = umockdev_testbed_get_root_dir(testbed);
  nodeLink_ = std::string(root) + kTtyNode;
  g_free(root);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(nodeLink_).parent_path(), ignored);
  std::filesystem::remove(nodeLink_, ignored);
  std::filesystem::create_symlink(serial_->DevicePath(), nodeLink_, ignored);
  if (Add(testbed, "P: " + tty.substr(4) + "\nE: SUBSYSTEM=tty\nE: DEVNAME=" + kTtyNode +
                       "\nE: MAJOR=166\nE: MINOR=0\nA: dev=166:0\\n\n"))
    ttyPath_ = tty;
}

void ComPortAttachment::Withdraw(UMockdevTestbed* testbed) {
  Remove(testbed, ttyPath_);
  Remove(testbed, functionPath_);
  std::error_code ignored;
  if (!nodeLink_.empty()) std::filesystem::remove(nodeLink_, ignored);
}

}  // namespace pxt::test
