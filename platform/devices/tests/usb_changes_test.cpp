// Device changes found by comparing two device lists (the bus's way where
// udev's daemon does not run): what a host is told, and which devices are
// gone, for each way a terminal's presence can change between two looks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linux_usb_changes.h"
#include "linux_usb_owner.h"
#include "platform/devices/driver_contract.h"

namespace platform {
namespace {

constexpr char kPort[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";

// A terminal at kPort on node devNode, publishing the classes given (path:
// class and product id, so a re-enumeration in DFU mode has other paths).
UsbDeviceRecord Terminal(const std::string& devNode, const std::string& product, std::vector<const char*> classes) {
  UsbDeviceRecord record;
  record.sysPath = kPort;
  record.devNode = devNode;
  for (const char* guid : classes) {
    PublishedUsbInterface p;
    p.classGuid = guid;
    p.info.path = std::string("\\\\?\\usb#vid_0780&pid_") + product + "#serial#" + guid;
    record.interfaces.push_back(p);
  }
  return record;
}

UsbDeviceRecord WithComPort(UsbDeviceRecord record) {
  for (auto& p : record.interfaces)
    if (p.classGuid == VOXA_GUID_USB_DEVICE) p.info.friendlyName = "USB serial port (COM1234)";
  return record;
}

UsbDeviceRecord AsNetworkAdapter(UsbDeviceRecord record, unsigned interfaceIndex) {
  std::erase_if(record.interfaces, [](const PublishedUsbInterface& p) { return p.classGuid != VOXA_GUID_USB_DEVICE; });
  record.interfaces[0].info.driverKey = std::string(VOXA_GUID_NET_ADAPTER_CLASS) + "\\0012";
  record.netInterface = interfaceIndex;
  return record;
}

struct Told {
  std::uint32_t code;
  std::string path;
  bool operator==(const Told&) const = default;
};

void PrintTo(const Told& t, std::ostream* out) { *out << std::hex << t.code << " " << t.path; }

Told Arrival(const UsbDeviceRecord& r, std::size_t i) { return {kDeviceArrival, r.interfaces[i].info.path}; }
Told Removal(const UsbDeviceRecord& r, std::size_t i) { return {kDeviceRemoveComplete, r.interfaces[i].info.path}; }

TEST(UsbDeviceList, ChangesBetweenTwoLooks) {
  const auto app = Terminal("/dev/bus/usb/001/002", "1300", {VOXA_GUID_VENDOR_DRIVER, VOXA_GUID_USB_DEVICE});
  const auto dfu = Terminal("/dev/bus/usb/001/003", "df55", {VOXA_GUID_VENDOR_DRIVER, VOXA_GUID_USB_DEVICE});
  const auto back = Terminal("/dev/bus/usb/001/004", "1300", {VOXA_GUID_VENDOR_DRIVER, VOXA_GUID_USB_DEVICE});
  const auto com = WithComPort(app);
  const auto adapter = AsNetworkAdapter(app, 18);
  struct Case {
    const char* name;
    std::vector<UsbDeviceRecord> known, present;
    std::vector<Told> told;
    std::size_t gone;
  };
  const Case cases[] = {
      {"plugged in", {}, {app}, {Arrival(app, 0), Arrival(app, 1)}, 0},
      {"nothing changed", {app}, {app}, {}, 0},
      {"pulled out", {app}, {}, {Removal(app, 0), Removal(app, 1)}, 1},
      {"left for its loader between two looks", {app}, {dfu},
       {Removal(app, 0), Removal(app, 1), Arrival(dfu, 0), Arrival(dfu, 1)}, 1},
      {"came back with the same id on a new node", {app}, {back},
       {Removal(app, 0), Removal(app, 1), Arrival(back, 0), Arrival(back, 1)}, 1},
      {"its tty came", {app}, {com}, {Arrival(com, 1)}, 0},
      {"its tty went", {com}, {app}, {Removal(com, 1)}, 0},
      {"its network interface came", {app}, {adapter}, {Removal(app, 0), Arrival(adapter, 0)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KnownUsbDevices known;
    for (const auto& r : c.known) known[r.sysPath] = r;
    std::vector<UsbNotice> notices;
    const auto gone = FollowDeviceList(known, c.present, [](unsigned) { return false; }, notices);
    std::vector<Told> told;
    for (const auto& n : notices) told.push_back({n.eventCode, n.path});
    EXPECT_EQ(told, c.told);
    EXPECT_EQ(gone.size(), c.gone);
    ASSERT_EQ(known.size(), c.present.size());
    if (!c.present.empty()) {
      EXPECT_EQ(known.begin()->second.devNode, c.present[0].devNode);
    }
  }
}

// An adapter announced while its interface had an address is reachable; a
// later address of that interface is no news, a new interface is.
TEST(UsbDeviceList, AnAdapterIsAddressedFromItsArrival) {
  const auto app = Terminal("/dev/bus/usb/001/002", "1300", {VOXA_GUID_USB_DEVICE});
  struct Case {
    const char* name;
    UsbDeviceRecord before;
    bool beforeAddressed;
    UsbDeviceRecord now;
    bool hasAddress;
    bool addressed;
  };
  const Case cases[] = {
      {"no network interface", app, false, app, true, false},
      {"its interface has an address", app, false, AsNetworkAdapter(app, 18), true, true},
      {"its interface has none yet", app, false, AsNetworkAdapter(app, 18), false, false},
      {"the same interface, addressed before", AsNetworkAdapter(app, 18), true, AsNetworkAdapter(app, 18), false, true},
      {"another interface", AsNetworkAdapter(app, 18), true, AsNetworkAdapter(app, 19), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsbDeviceRecord before = c.before;
    before.addressed = c.beforeAddressed;
    UsbDeviceRecord now = c.now;
    NoteAddressed(now, &before, [&](unsigned) { return c.hasAddress; });
    EXPECT_EQ(now.addressed, c.addressed);
  }
}

// A tty or network interface is a terminal's only with no other USB device
// between them (a hub of the same vendor does not lend its ports).
TEST(UsbDeviceList, PortsOfTheTerminalItself) {
  const std::string terminal = kPort;
  struct Case {
    std::string child;
    bool own;
  };
  const Case cases[] = {
      {terminal + "/1-1:1.0/tty/ttyACM0", true},
      {terminal + "/1-1:1.0/net/usb0", true},
      {terminal + "/1-1.2/1-1.2:1.0/ttyUSB0/tty/ttyUSB0", false},
      {terminal + "/1-1.2/1-1.2.4/1-1.2.4:1.0/net/eth1", false},
      {terminal + "0/1-10:1.0/tty/ttyACM1", false},  // another port whose name starts alike
      {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/tty/ttyACM0", false},
      {terminal, false},
  };
  for (const Case& c : cases) EXPECT_EQ(BelongsToUsbDevice(c.child, terminal), c.own) << c.child;
}

}  // namespace
}  // namespace platform
