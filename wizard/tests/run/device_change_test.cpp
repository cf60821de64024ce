// Device changes during a transfer: only those of the terminal under transfer
// (or of a vendor device without serial number) reach the library, and the
// list stays as it is.
#include "platform/devices/notification.h"
#include "run/run_fixture.h"

namespace wizard::runtest {
namespace {

using DeviceChanges = RunDialog;

TEST_F(DeviceChanges, OnlyTheTerminalsOwnPathsReachTheLibraryDuringATransfer) {
  Load({Desk()});
  Open(ScriptedTransferLibrary());
  ChooseTerminalAndPackage(kDeskSerial, DemoPackage("desk-firmware-3.21.ppu"));
  ASSERT_TRUE(W().Click(IDC_NEXT));
  ASSERT_EQ(D().runState(), RUN_STATE_RUNNING);

  struct Case {
    const char* path;
    bool passed;
  };
  const Case cases[] = {
      {"\\\\?\\USB#VID_0780&PID_DF55#0123456789ABCDEF#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", true},
      {"\\\\?\\usb#vid_0780&pid_1300#0123456789abcdef#{50dd5230-ba8a-11d1-bf5d-0000f805f530}", true},
      {"\\\\?\\usb#vid_0780&pid_df55#6&1a2b3c&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", true},
      {"\\\\?\\usb#vid_0780&pid_1300#77aa00bb11cc22dd#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", false},
      {"\\\\?\\usb#vid_1234&pid_df55#0123456789abcdef#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", false},
      {"\\\\?\\usb#vid_0780&pid_df55", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PassedPaths().clear();
    const auto record = platform::BuildDeviceInterfaceNotification("{A5DCBF10-6530-11D2-901F-00C04FB951ED}", c.path);
    D().HandleDeviceChange(PXT_DEVICE_ARRIVAL, record.Record());
    EXPECT_EQ(PassedPaths().size(), c.passed ? 1u : 0u);
  }

  // A record whose path does not end inside it, and one of another device
  // type, are not passed on.
  PassedPaths().clear();
  const std::string own = cases[0].path;
  auto cut = platform::BuildDeviceInterfaceNotification("{A5DCBF10-6530-11D2-901F-00C04FB951ED}", own);
  auto* header = const_cast<PxtDeviceInterfaceNotification*>(cut.Record());
  header->size = static_cast<std::uint32_t>(28 + own.size());  // no room for the NUL
  D().HandleDeviceChange(PXT_DEVICE_ARRIVAL, header);
  const auto other = platform::BuildDeviceInterfaceNotification("{A5DCBF10-6530-11D2-901F-00C04FB951ED}", own, 3);
  D().HandleDeviceChange(PXT_DEVICE_ARRIVAL, other.Record());
  D().HandleDeviceChange(PXT_DEVICE_ARRIVAL, nullptr);
  EXPECT_TRUE(PassedPaths().empty());

  // A terminal plugged in during the transfer does not change the list.
  const int rows = W().RowCount(IDC_DEVICE_LIST);
  ASSERT_EQ(bus_->Unplug("desk"), "");
  ASSERT_EQ(bus_->Plug("desk"), "");
  DeliverUntil([&] { return PassedPaths().size() >= 2; });
  EXPECT_GE(PassedPaths().size(), 2u);
  EXPECT_EQ(W().RowCount(IDC_DEVICE_LIST), rows);
}

}  // namespace
}  // namespace wizard::runtest
