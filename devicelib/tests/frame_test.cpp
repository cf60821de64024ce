// The library frame: status block, device-change events, load and unload.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "PXTDFUUpgrade.h"
#include "platform/devices/driver_contract.h"
#include "platform/devices/notification.h"
#include "status_block.h"

namespace pxt {
namespace {

using Status = std::array<std::uint32_t, 4>;

// 0xDEAD fills every slot first, so an output the call leaves unwritten would show up in the
// comparison.
Status ReadStatus() {
  Status s{0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD};
  EXPECT_EQ(GetUpgradeStatus(&s[0], &s[1], &s[2], &s[3]), 0u);
  return s;
}

// The record names the VOXA USB device interface with a fixed device path; only the device type
// field varies between callers.
platform::DeviceInterfaceNotification Notification(std::uint32_t deviceType) {
  return platform::BuildDeviceInterfaceNotification(
      VOXA_GUID_USB_DEVICE, R"(\\?\usb#vid_0780&pid_df55#6&1a2b3c4d&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed})",
      deviceType);
}

// Expects the library to be loaded already, giving two distinct valid events, both unset, and a
// block of zeros.
TEST(Frame, LoadCreatesTwoUnsetEventsAndAZeroStatusBlock) {
  EXPECT_EQ(ReadStatus(), (Status{0, 0, 0, 0}));
  EXPECT_GE(ArrivalEvent(), 0);
  EXPECT_GE(RemovalEvent(), 0);
  EXPECT_NE(ArrivalEvent(), RemovalEvent());
  EXPECT_FALSE(platform::IsEventSet(ArrivalEvent()));
  EXPECT_FALSE(platform::IsEventSet(RemovalEvent()));
}

TEST(Frame, StatusValuesStayUntilTheNextTransferZeroesThem) {
  // What a failed transfer leaves behind: bytes uploaded, DFU state machine done, status 18.
  AddStatusValue(StatusValue::UploadedBytes, 1024);
  // AddStatusValue accumulates: 1024 + 3072 leaves 4096 uploaded bytes, while SetStatusValue
  // overwrites.
  AddStatusValue(StatusValue::UploadedBytes, 3072);
  SetStatusValue(StatusValue::DownloadPercent, 42);
  SetStatusValue(StatusValue::Phase, UPG_PHASE_DONE);
  SetStatusValue(StatusValue::StatusCode, UPG_ST_UNEXPECTED_STATE);
  const Status failed{4096, 42, UPG_PHASE_DONE, UPG_ST_UNEXPECTED_STATE};
  EXPECT_EQ(ReadStatus(), failed);
  EXPECT_EQ(ReadStatus(), failed);  // reading takes nothing away
  EXPECT_EQ(StatusValueOf(StatusValue::StatusCode), UPG_ST_UNEXPECTED_STATE);
  ResetStatusBlock();
  EXPECT_EQ(ReadStatus(), (Status{0, 0, 0, 0}));
}

TEST(Frame, ConfigurationChangeSetsOnlyTheEventItsNotificationNames) {
  struct Case {
    const char* name;
    std::uint32_t eventCode;
    std::optional<std::uint32_t> deviceType;  // none: null event data
    bool arrival;
    bool removal;
  };
  // Only an arrival or removal-complete notice that carries an interface record sets an event, and
  // only its own. Null data, other device types and other event codes leave both events unset, yet
  // still return 0.
  const Case cases[] = {
      {"arrival without data", PXT_DEVICE_ARRIVAL, std::nullopt, false, false},
      {"removal without data", PXT_DEVICE_REMOVE_COMPLETE, std::nullopt, false, false},
      {"arrival of a volume", PXT_DEVICE_ARRIVAL, 2, false, false},
      {"removal of a port", PXT_DEVICE_REMOVE_COMPLETE, 3, false, false},
      {"arrival of an interface", PXT_DEVICE_ARRIVAL, 5, true, false},
      {"removal of an interface", PXT_DEVICE_REMOVE_COMPLETE, 5, false, true},
      {"query remove of an interface", 0x8001, 5, false, false},
      {"remove pending of an interface", 0x8003, 5, false, false},
      {"custom event of an interface", 0x8006, 5, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both events are cleared before each case, so one set by an earlier case cannot pass for this
    // one.
    platform::ResetEvent(ArrivalEvent());
    platform::ResetEvent(RemovalEvent());
    std::optional<platform::DeviceInterfaceNotification> record;
    if (c.deviceType) record = Notification(*c.deviceType);
    EXPECT_EQ(ConfigurationChange(c.eventCode, record ? record->Data() : nullptr), 0u);
    EXPECT_EQ(platform::IsEventSet(ArrivalEvent()), c.arrival);
    EXPECT_EQ(platform::IsEventSet(RemovalEvent()), c.removal);
  }
}

TEST(Frame, SecondRemovalChangesNothing) {
  auto record = Notification(PXT_DEVTYP_DEVICEINTERFACE);
  // Repeating the removal leaves the removal event set, and the arrival event is not touched.
  EXPECT_EQ(ConfigurationChange(PXT_DEVICE_REMOVE_COMPLETE, record.Data()), 0u);
  EXPECT_EQ(ConfigurationChange(PXT_DEVICE_REMOVE_COMPLETE, record.Data()), 0u);
  EXPECT_TRUE(platform::IsEventSet(RemovalEvent()));
  EXPECT_FALSE(platform::IsEventSet(ArrivalEvent()));
  // The frame never resets: the event stays set until the transfer worker does.
  EXPECT_EQ(platform::WaitForEvent(RemovalEvent(), 0), platform::WaitResult::Signalled);
  EXPECT_TRUE(platform::IsEventSet(RemovalEvent()));
}

TEST(Frame, AfterUnloadHandlesAreInvalidAndLateNotificationsDoNothing) {
  const platform::EventHandle oldArrival = ArrivalEvent();
  const platform::EventHandle oldRemoval = RemovalEvent();
  // Unloading closes both events and resets the stored handles to kInvalidEvent.
  LibraryDetach();
  EXPECT_EQ(ArrivalEvent(), platform::kInvalidEvent);
  EXPECT_EQ(RemovalEvent(), platform::kInvalidEvent);
  EXPECT_FALSE(platform::SetEvent(oldArrival));  // closed, not merely forgotten
  EXPECT_FALSE(platform::SetEvent(oldRemoval));

  // An event created after unload must not be reached through a stale handle.
  platform::EventHandle bystander = platform::CreateManualResetEvent();
  auto record = Notification(PXT_DEVTYP_DEVICEINTERFACE);
  EXPECT_EQ(ConfigurationChange(PXT_DEVICE_ARRIVAL, record.Data()), 0u);
  EXPECT_EQ(ConfigurationChange(PXT_DEVICE_REMOVE_COMPLETE, record.Data()), 0u);
  EXPECT_FALSE(platform::IsEventSet(bystander));
  EXPECT_EQ(ReadStatus(), (Status{0, 0, 0, 0}));  // the status block is still readable
  platform::CloseEvent(bystander);

  // Loading again gives fresh, working events.
  LibraryAttach();
  EXPECT_NE(ArrivalEvent(), oldArrival);
  EXPECT_NE(RemovalEvent(), oldRemoval);
  EXPECT_EQ(ConfigurationChange(PXT_DEVICE_ARRIVAL, record.Data()), 0u);
  EXPECT_TRUE(platform::IsEventSet(ArrivalEvent()));
}

}  // namespace
}  // namespace pxt
