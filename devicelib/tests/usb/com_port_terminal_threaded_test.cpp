// A terminal attached as a USB virtual COM port, through the six exports with
// VOXA_DEVICE_BUS unset: udev shows its tty (emulated with umockdev), the
// Linux bus names it "(COMn)", CTVOX32 finds that tty with no COM setting,
// and the simulator's serial side answers. Results are held against the
// in-process bus playing the same terminal with its COM port set by hand.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PXTDFUUpgrade.h"
#include "com_port_emulation.h"
#include "emulated_terminal.h"
#include "export_calls.h"
#include "library_threads.h"
#include "platform/devices/com_port_numbers.h"
#include "platform/devices/device_bus.h"
#include "platform/devices/driver_contract.h"
#include "platform/devices/notification.h"
#include "sim/transport/serial_port_server.h"
#include "sim/virtual_bus.h"
#include "transfer_sim_fixture.h"
#include "transfer_status_block.h"
#include "usb_terminal_fixture.h"

namespace pxt::test {
namespace {

constexpr unsigned kHandSetComPort = 3;  // the in-process bus's terminal, through VOXA_COM3

sim::TerminalConfig ComTerminal() {
  auto config = DriverTerminal();
  config.attach = sim::AttachKind::Com;
  config.comPort = kHandSetComPort;
  return config;
}

// The number the bus gives the emulated terminal: it sits in USB port 1-1.
std::uint16_t EmulatedComPort() { return platform::PreferredComPort("1-1"); }

class ComPortTerminal : public UsbTerminalFixture {
 protected:
  void SetUp() override {
    UsbTerminalFixture::SetUp();
    ::unsetenv("VOXA_COM_DIR");
    // The default answer time: under ThreadSanitizer and a parallel test run
    // an answer through the emulated tty has taken more than a second.
    ::setenv("VOXA_CTAPI_TIMEOUT_MS", "3000", 1);
    std::string error;
    attachment_ = ComPortAttachment::Create(Usb(), &error);
    ASSERT_TRUE(attachment_) << error;
    UseUsb();
  }

  void TearDown() override {
    UsbTerminalFixture::TearDown();
    virtualSerial_.reset();
    ::unsetenv("VOXA_COM3");
    ::unsetenv("VOXA_CTAPI_TIMEOUT_MS");
  }

  void UseUsb() {
    ::unsetenv("VOXA_COM3");
    UsbTerminalFixture::UseUsb();
  }

  // The same terminal on the in-process bus has its serial side set by hand as COM3.
  void PrepareVirtual(sim::VirtualBus& bus, const sim::TerminalConfig& config) override {
    std::string error;
    virtualSerial_ = sim::transport::SerialPortServer::Create(bus.CtApiHandler(config.name), &error);
    EXPECT_TRUE(virtualSerial_) << error;
    if (virtualSerial_) ::setenv("VOXA_COM3", virtualSerial_->DevicePath().c_str(), 1);
  }

  // Plugs the terminal and waits until the host has heard of its tty, as a
  // user sees the terminal listed before starting anything: a late arrival
  // would otherwise reach a transfer that has just begun and pass for the
  // terminal's return while it is still between two appearances. Two
  // arrivals: the USB device's (which may show the COM port already, the tty
  // being there when the list is read) and the tty's own.
  void Plug(const sim::TerminalConfig& config) {
    {
      std::lock_guard lock(mutex_);
      arrivalShowedComPort_ = false;
    }
    const std::size_t heard = Notices().size();
    Usb().Plug(config, {}, attachment_);
    ASSERT_TRUE(Usb().WaitPublished(sim::Mode::Application));
    WaitUntilHeard(heard, [&](const std::vector<Notice>& notices) {
      return ArrivalShowedComPort() && CountNotices(notices, PXT_DEVICE_ARRIVAL, VOXA_GUID_USB_DEVICE) >= 2;
    });
    // umockdev's preload loses an event now and then ("failed to map fd to a
    // path"): a tty whose "add" never came cannot arrive late either.
    ASSERT_TRUE(ArrivalShowedComPort()) << "USB device class notices: " << ::testing::PrintToString(UsbDeviceNotices());
  }

  // The tty's node as CTVOX32 looks it up. umockdev's preload keeps its table of
  // open folders per descriptor number without a lock, so a lookup while the
  // bus's monitor thread walks sysfs can lose its folder ("failed to map fd to
  // a path") and find nothing; a real system has no such table. Asked again
  // for up to 2 s: a lookup that never finds the tty still fails.
  static std::string EmulatedComPortNode() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::string node = platform::TerminalComPortNode(EmulatedComPort()).value_or("");
    while (node.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      node = platform::TerminalComPortNode(EmulatedComPort()).value_or("");
    }
    return node;
  }

  std::vector<platform::InterfaceInfo> UsbDeviceInterfaces(const std::string& classGuid = VOXA_GUID_USB_DEVICE) {
    std::vector<platform::InterfaceInfo> found;
    EXPECT_EQ(platform::CurrentBus()->ListInterfaces(classGuid, found), std::error_code());
    return found;
  }

  // Whether the bus showed the COM port when it told of an arrival: what a
  // host that re-reads the list on each notification sees.
  bool ArrivalShowedComPort() {
    std::lock_guard lock(mutex_);
    return arrivalShowedComPort_;
  }
  std::vector<std::uint32_t> UsbDeviceNotices() {
    std::vector<std::uint32_t> codes;
    for (const Notice& n : Notices())
      if (n.classGuid == VOXA_GUID_USB_DEVICE) codes.push_back(n.code);
    return codes;
  }

  std::shared_ptr<ComPortAttachment> attachment_;

 private:
  void Heard(platform::DeviceBus& on, const Notice& notice) override {
    if (notice.classGuid != VOXA_GUID_USB_DEVICE || notice.code != PXT_DEVICE_ARRIVAL) return;
    std::vector<platform::InterfaceInfo> found;
    on.ListInterfaces(notice.classGuid, found);
    const bool showsComPort = std::any_of(found.begin(), found.end(), [](const auto& info) {
      return info.friendlyName && info.friendlyName->find("(COM") != std::string::npos;
    });
    std::lock_guard lock(mutex_);
    arrivalShowedComPort_ = arrivalShowedComPort_ || showsComPort;
  }

  std::unique_ptr<sim::transport::SerialPortServer> virtualSerial_;
  std::mutex mutex_;
  bool arrivalShowedComPort_ = false;
};

TEST_F(ComPortTerminal, IsNamedWithItsComPortAndListedWithItsIdAndName) {
  EXPECT_EQ(List(), Listing{});
  Plug(ComTerminal());
  const auto usbDevices = UsbDeviceInterfaces();
  ASSERT_EQ(usbDevices.size(), 1u);
  EXPECT_EQ(usbDevices[0].friendlyName.value_or(""),
            "USB serial port (COM" + std::to_string(EmulatedComPort()) + ")");
  // Reached over its serial line only, not as a terminal under the vendor driver.
  EXPECT_TRUE(UsbDeviceInterfaces(VOXA_GUID_VENDOR_DRIVER).empty());
  EXPECT_EQ(EmulatedComPortNode(), ComPortAttachment::kTtyNode);

  std::string product;
  Usb().Inspect([&](const sim::Terminal& t) { product = t.CurrentProduct(); });
  EXPECT_EQ(List(), (Listing{0, {product}, {kSimSerial}}));
  Usb().Inspect([](const sim::Terminal& t) {
    const auto asked = std::count_if(t.Requests().begin(), t.Requests().end(),
                                     [](const auto& r) { return r.text.rfind("CTAPI 20 71 00 03", 0) == 0; });
    EXPECT_GE(asked, 1) << "the serial number was asked over the tty";
  });

  // Plug() waited for it: the host that re-reads the list on each
  // notification saw the COM port, though the tty comes after the USB device.
  EXPECT_TRUE(ArrivalShowedComPort());

  Usb().Unplug();
  ASSERT_TRUE(Usb().WaitPublished(std::nullopt));
  EXPECT_EQ(List(), Listing{});
  // The host hears of it a moment after the device left.
  const auto removed = [&] {
    const auto notices = UsbDeviceNotices();
    return std::find(notices.begin(), notices.end(), PXT_DEVICE_REMOVE_COMPLETE) != notices.end();
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!removed() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(removed());
}

// Another maker's serial adapter behind the terminal (a terminal that is a
// hub, or a hub of the same vendor): its tty is not the terminal's COM port.
TEST_F(ComPortTerminal, ATtyOfAnotherMakersDeviceBehindTheTerminalIsNotItsComPort) {
  Usb().SetChildRecords([](const sim::Terminal&, const std::string& parent) -> std::vector<std::string> {
    const std::string device = parent + "/1-1.2";
    const std::string function = device + "/1-1.2:1.0";
    return {"P: " + device + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
                             "A: idVendor=1a86\\n\nA: idProduct=7523\\n\n",
            "P: " + function + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=ch341\n"
                               "A: bInterfaceNumber=00\\n\nA: bInterfaceClass=ff\\n\n",
            "P: " + function + "/ttyUSB0/tty/ttyUSB0\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/ttyUSB0\n"
                               "E: MAJOR=188\nE: MINOR=0\nA: dev=188:0\\n\n"};
  });
  Usb().Plug(DriverTerminal());
  const bool published = Usb().WaitPublished(sim::Mode::Application);
  Usb().SetChildRecords({});
  ASSERT_TRUE(published);
  EXPECT_TRUE(platform::ListTerminalComPorts().empty());
  const auto usbDevices = UsbDeviceInterfaces();
  ASSERT_EQ(usbDevices.size(), 1u);
  EXPECT_FALSE(usbDevices[0].friendlyName) << *usbDevices[0].friendlyName;
  // Still the terminal under its vendor driver.
  EXPECT_EQ(UsbDeviceInterfaces(VOXA_GUID_VENDOR_DRIVER).size(), 1u);
}

TEST_F(ComPortTerminal, VersionsAndAttributesAgreeWithTheInProcessBus) {
  const auto config = ComTerminal();
  Plug(config);
  const Versions overTty = Query();
  EXPECT_EQ(overTty.result, 0u);
  EXPECT_EQ(overTty.terminal, EmulatedComPort());
  EXPECT_EQ(overTty.attributesResult, 0u);
  auto bus = UseVirtual(config);
  Versions inProcess = Query();
  EXPECT_EQ(inProcess.terminal, kHandSetComPort);
  inProcess.terminal = overTty.terminal;  // the one difference: the COM port's number
  EXPECT_EQ(overTty, inProcess);
}

TEST_F(ComPortTerminal, UpgradeDetachesOverTheTtyThenTransfersOverUsb) {
  auto config = ComTerminal();
  config.bcdDevice = 0x0203;  // asks for the PIN
  config.detachAnswers = {0x6941, 0x9000};
  const auto image = FirmwareImage(1500);
  StatusBlock expected;
  {
    auto bus = UseVirtual(config);
    const auto backup = Path("in-process.bak");
    ASSERT_EQ(Start(image, &backup), 0u);
    expected = Finish();
    UseUsb();
  }
  ASSERT_EQ(expected.phase, UPG_PHASE_DONE);

  Plug(config);
  std::vector<std::uint8_t> before;
  Usb().Inspect([&](const sim::Terminal& t) { before = t.CurrentImage(); });
  const auto backup = Path("com.bak");
  ASSERT_EQ(Start(image, &backup), 0u);
  EXPECT_EQ(Finish(), expected);
  Usb().Inspect([&](const sim::Terminal& t) {
    if (::testing::Test::HasFailure())  // what the terminal was asked, to tell where it went wrong
      for (const auto& r : t.Requests()) std::fprintf(stderr, "terminal: %s\n", r.text.c_str());
    EXPECT_EQ(t.PacingViolations(), 0u);
    EXPECT_TRUE(t.HasCompleteDownload());
    EXPECT_EQ(t.LastDownload(), WithoutSuffix(image));
    const auto leaves = std::count_if(t.Requests().begin(), t.Requests().end(),
                                      [](const auto& r) { return r.text.rfind("CTAPI 20 51 00 10", 0) == 0; });
    EXPECT_EQ(leaves, 2);  // the PIN dialogue, then the accepted command
  });
  const auto saved = ReadFile(backup);
  ASSERT_EQ(saved.size(), before.size() + kDfuSuffixLength);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), saved.begin()));
  // Back with the new firmware, on its tty again.
  ASSERT_TRUE(Usb().WaitPublished(sim::Mode::Application));
  std::string product;
  Usb().Inspect([&](const sim::Terminal& t) { product = t.CurrentProduct(); });
  EXPECT_EQ(List(), (Listing{0, {product}, {kSimSerial}}));
}

}  // namespace
}  // namespace pxt::test
