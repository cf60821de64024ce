// The virtual bus: what it publishes per attachment, exclusive handles, and
// re-enumeration with its notifications and removal events.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "PXTDFUUpgrade.h"
#include "sim/virtual_bus.h"
#include "sim_test_support.h"

namespace {

using namespace std::chrono_literals;

// Builds three terminals, one per attachment kind; the network and com terminals appear in this
// order in the USB device interface list.
sim::Scenario ThreeTerminals() {
  sim::Scenario s;
  sim::TerminalConfig driver = simtest::MakeConfig();
  driver.name = "driver";
  driver.dfu.attributes = 0x0F;  // will detach
  // Shorter than the 100 that MakeConfig sets, so the detach test waits less for the new device.
  driver.dfu.reenumerationDelay = 20;
  sim::TerminalConfig network = simtest::MakeConfig();
  network.name = "network";
  network.serial = "00A1B2C3D4E5F601";
  network.attach = sim::AttachKind::Network;
  network.network.instance = "0012";
  network.network.netCfgInstanceId = "{11111111-2222-3333-4444-555555555555}";
  network.network.dhcp = false;
  network.network.ipAddresses = {"127.0.0.1", "127.0.0.7"};
  sim::TerminalConfig com = simtest::MakeConfig();
  com.name = "com";
  // An empty serial makes the bus generate an instance id, which the tests find by its '&' and its
  // "6&" start.
  com.serial = "";
  com.attach = sim::AttachKind::Com;
  com.comPort = 12;
  s.terminals = {driver, network, com};
  return s;
}


// Copies the raw value bytes, embedded and trailing NULs included, so that terminators can be
// compared.
std::string Text(const platform::RegistryValue& v) { return std::string(v.bytes.begin(), v.bytes.end()); }

TEST(VirtualBusTest, PublishesEachAttachmentInTheSystemsForm) {
  sim::VirtualBus bus(ThreeTerminals(), {false, nullptr});
  std::vector<platform::InterfaceInfo> list;
  // Only the driver terminal publishes under this class.
  ASSERT_EQ(bus.ListInterfaces("{6a2711ce-e03c-4502-b5c7-8068a758e64f}", list), std::error_code());
  ASSERT_EQ(list.size(), 1u);
  // The serial appears lower-cased in the path, as in 0123456789abcdef.
  EXPECT_EQ(list[0].path, "\\\\?\\usb#vid_0780&pid_1300#0123456789abcdef#{6a2711ce-e03c-4502-b5c7-8068a758e64f}");
  EXPECT_EQ(list[0].hardwareId, "USB\\VID_0780&PID_1300&REV_0320");
  ASSERT_EQ(bus.ListInterfaces(VOXA_GUID_SMARTCARD_READER, list), std::error_code());
  EXPECT_EQ(list.size(), 1u);

  ASSERT_EQ(bus.ListInterfaces(VOXA_GUID_USB_DEVICE, list), std::error_code());
  // The network and com terminals in scenario order; the driver terminal is not in this class.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path, "\\\\?\\usb#vid_0780&pid_1300#00a1b2c3d4e5f601#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  EXPECT_EQ(list[0].driverKey, "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0012");
  EXPECT_NE(list[1].path.find('&', list[1].path.find("pid_")), std::string::npos);  // no serial: generated instance
  ASSERT_TRUE(list[1].friendlyName);
  // The last seven characters, "(COM12)", come from comPort = 12.
  EXPECT_EQ(list[1].friendlyName->substr(list[1].friendlyName->size() - 7), "(COM12)");

  platform::RegistryValue v;
  // The key spells the class GUID with a lower-case "b" where driverKey has "B", so the bus
  // matches registry keys regardless of case.
  ASSERT_EQ(
      bus.QueryRegistryValue("SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002bE10318}\\0012",
                             "NetCfgInstanceId", v),
      std::error_code());
  EXPECT_EQ(Text(v), std::string("{11111111-2222-3333-4444-555555555555}") + '\0');
  const std::string tcpip =
      "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\{11111111-2222-3333-4444-555555555555}";
  ASSERT_EQ(bus.QueryRegistryValue(tcpip, "EnableDHCP", v), std::error_code());
  EXPECT_EQ(v.type, platform::RegistryType::Dword);
  // dhcp = false gives a four-byte DWORD of 0.
  EXPECT_EQ(v.bytes, (std::vector<std::uint8_t>{0, 0, 0, 0}));
  ASSERT_EQ(bus.QueryRegistryValue(tcpip, "IPAddress", v), std::error_code());
  EXPECT_EQ(v.type, platform::RegistryType::MultiString);
  // Each address is NUL-terminated and one more NUL ends the list: 9+1+9+1+1 = 21 bytes.
  EXPECT_EQ(Text(v), std::string("127.0.0.1") + '\0' + "127.0.0.7" + '\0' + '\0');
  // A value the configuration never sets fails with the same code that an unknown path gets from
  // Open.
  EXPECT_EQ(bus.QueryRegistryValue(tcpip, "DhcpServer", v), platform::SystemError(2u));
}

TEST(VirtualBusTest, OpenIsExclusiveAndRequestsReachTheTerminal) {
  sim::VirtualBus bus(ThreeTerminals(), {false, nullptr});
  std::vector<platform::InterfaceInfo> vendor, reader;
  bus.ListInterfaces(VOXA_GUID_VENDOR_DRIVER, vendor);
  bus.ListInterfaces(VOXA_GUID_SMARTCARD_READER, reader);
  platform::DeviceHandle h = platform::kInvalidDevice, second = platform::kInvalidDevice;
  ASSERT_EQ(bus.Open(vendor[0].path, h), std::error_code());
  EXPECT_EQ(bus.Open(reader[0].path, second), platform::SystemError(32u));  // same terminal through its other interface
  EXPECT_EQ(bus.Open("\\\\?\\usb#vid_0780&pid_1300#nothing#{x}", second), platform::SystemError(2u));
  std::uint8_t descriptor[18] = {};
  std::uint32_t returned = 0;
  EXPECT_EQ(bus.IoControl(h, IOCTL_DFU_GET_DEVICE_DESCRIPTOR, nullptr, 0, descriptor, 18, returned), std::error_code());
  EXPECT_EQ(returned, 18u);
  // Bytes 10 and 11 of a USB device descriptor hold idProduct low byte first, so 0x00, 0x13 is the
  // 0x1300 set by MakeConfig.
  EXPECT_EQ(descriptor[10], 0x00);
  EXPECT_EQ(descriptor[11], 0x13);
  EXPECT_EQ(bus.Close(h), std::error_code());
  // A closed handle fails with the same code that a handle to a detached device gets.
  EXPECT_EQ(bus.IoControl(h, IOCTL_DFU_GET_DEVICE_DESCRIPTOR, nullptr, 0, descriptor, 18, returned),
            platform::SystemError(1167u));
  EXPECT_EQ(bus.Open(reader[0].path, second), std::error_code());
}

TEST(VirtualBusTest, DetachReEnumeratesWithNotificationsAndRemovalEvent) {
  // Built with the default second argument, and RunDue is never called, so the removal event and
  // notifications awaited below must arrive on their own.
  sim::VirtualBus bus(ThreeTerminals());
  simtest::Recorder vendorChanges, readerChanges;
  const auto s1 = bus.Subscribe(VOXA_GUID_VENDOR_DRIVER, vendorChanges.Callback());
  const auto s2 = bus.Subscribe(VOXA_GUID_SMARTCARD_READER, readerChanges.Callback());
  std::vector<platform::InterfaceInfo> vendor;
  bus.ListInterfaces(VOXA_GUID_VENDOR_DRIVER, vendor);
  platform::DeviceHandle h = platform::kInvalidDevice;
  ASSERT_EQ(bus.Open(vendor[0].path, h), std::error_code());
  const platform::EventHandle removal = platform::CreateManualResetEvent();
  std::uint32_t returned = 0;
  // The event handle itself is the input buffer; the bus signals it when this device goes away.
  ASSERT_EQ(bus.IoControl(h, IOCTL_DFU_REGISTER_REMOVAL_EVENT, &removal, 4, nullptr, 0, returned), std::error_code());

  // Little-endian 0x03E8, a detach timeout of 1000.
  const std::uint8_t timeout[2] = {0xE8, 0x03};
  std::uint8_t answer[2] = {};
  ASSERT_EQ(bus.IoControl(h, IOCTL_DFU_DETACH, timeout, 2, answer, 2, returned), std::error_code());
  EXPECT_EQ(answer[0], 0x90);
  EXPECT_EQ(platform::WaitForEvent(removal, 10000), platform::WaitResult::Signalled);
  std::uint8_t state = 0;
  // The old handle is still open, but its device is gone, so requests through it fail.
  EXPECT_EQ(bus.IoControl(h, IOCTL_DFU_GETSTATE, nullptr, 0, &state, 1, returned), platform::SystemError(1167u));

  // 32772 is the code recorded after a removal (it follows Unplug below) and 32768 after an
  // arrival (it follows Plug).
  EXPECT_TRUE(vendorChanges.WaitFor("32772 ", "pid_1300#0123456789abcdef"));
  EXPECT_TRUE(readerChanges.WaitFor("32772 ", "pid_1300#0123456789abcdef"));
  // The device returns under product id df55 with the same serial.
  EXPECT_TRUE(vendorChanges.WaitFor("32768 ", "pid_df55#0123456789abcdef"));
  bus.ListInterfaces(VOXA_GUID_SMARTCARD_READER, vendor);
  EXPECT_TRUE(vendor.empty());  // no reader interface in DFU mode
  platform::DeviceHandle dfu = platform::kInvalidDevice;
  bus.ListInterfaces(VOXA_GUID_VENDOR_DRIVER, vendor);
  ASSERT_EQ(vendor.size(), 1u);
  EXPECT_EQ(bus.Open(vendor[0].path, dfu), std::error_code());  // the stale handle does not block the new device
  EXPECT_EQ(bus.IoControl(dfu, IOCTL_DFU_GETSTATE, nullptr, 0, &state, 1, returned), std::error_code());
  EXPECT_EQ(state, DFU_STATE_DFU_IDLE);

  bus.Unsubscribe(s1);
  bus.Unsubscribe(s2);
  bus.Close(h);
  bus.Close(dfu);
  platform::CloseEvent(removal);
}

TEST(VirtualBusTest, UnplugAndPlugNotifyEachInterfaceClass) {
  sim::VirtualBus bus(ThreeTerminals(), {false, nullptr});
  simtest::Recorder usb;
  const auto s = bus.Subscribe(VOXA_GUID_USB_DEVICE, usb.Callback());
  // Unplug and Plug give an empty string on success and an error text otherwise, as for a terminal
  // already absent or an unknown name.
  EXPECT_EQ(bus.Unplug("com"), "");
  EXPECT_NE(bus.Unplug("com"), "");
  EXPECT_NE(bus.Plug("nobody"), "");
  EXPECT_EQ(usb.Count(), 0u);  // delivered by the bus thread or RunDue only
  // RunDue delivers the queued removal, whose path carries the generated instance of the
  // serial-less com terminal.
  bus.RunDue();
  EXPECT_TRUE(usb.WaitFor("32772 ", "pid_1300#6&"));
  // While the com terminal is unplugged, its CT-API is unreachable and a command gets an empty
  // reply.
  EXPECT_FALSE(bus.CtApiReachable("com"));
  EXPECT_TRUE(bus.CtApiCommand("com", {0x20, 0x13, 0x00, 0x46, 0x00}).empty());
  EXPECT_EQ(bus.Plug("com"), "");
  bus.RunDue();
  EXPECT_TRUE(usb.WaitFor("32768 ", "pid_1300#6&"));
  EXPECT_EQ(bus.CtApiHandler("com")({0x20, 0x13, 0x00, 0x46, 0x00}).back(), 0x00);
  bus.Unsubscribe(s);
}

}  // namespace
