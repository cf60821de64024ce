// The way from application mode to DFU mode and back, against simulated
// terminals on a virtual clock: terminals that leave while they answer the
// detach, loaders that are hard to open or name themselves otherwise, and
// terminals that never leave. Each run is held against the simulator's record.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "transfer_virtual_time_fixture.h"

namespace pxt::test {
namespace {

using Reconnect = VirtualTimeTransfer;

// The simulator's bus, except that a DETACH the terminal never finished
// answering (it left the bus meanwhile) fails with an I/O error, as a driver
// may report it instead of the device's absence.
class DetachFailsAsItLeavesBus final : public PromptDeliveryBus {
 public:
  using PromptDeliveryBus::PromptDeliveryBus;
  std::error_code IoControl(platform::DeviceHandle h, std::uint32_t code, const void* in, std::uint32_t inLength,
                            void* out, std::uint32_t capacity, std::uint32_t& returned) override {
    const std::error_code result = PromptDeliveryBus::IoControl(h, code, in, inLength, out, capacity, returned);
    if (code != IOCTL_DFU_DETACH || result || returned != 0) return result;
    bool left = false;
    Simulator().Inspect(kSimName, [&left](const sim::Terminal& t) { left = !t.CurrentPresence().present; });
    return left ? platform::SystemError(platform::ERROR_GEN_FAILURE) : result;
  }
};

TEST_F(Reconnect, TerminalThatLeavesWhileItAnswersTheDetachHasAcceptedIt) {
  struct Case {
    const char* name;
    sim::LeaveDuringDetach leave;
    std::uint16_t bcdDevice;  // 0x0203 and later answer with a status word
    std::vector<std::uint16_t> answers;
    std::uint8_t attributes;
    bool driverReportsAnError;
  };
  constexpr std::uint8_t kWillDetach = DFU_ATTR_CAN_DNLOAD | DFU_ATTR_WILL_DETACH;
  const Case cases[] = {
      {"status word form, device gone", sim::LeaveDuringDetach::Gone, 0x0203, {0x9000}, kWillDetach, false},
      {"status word form, I/O error", sim::LeaveDuringDetach::IoError, 0x0203, {0x9000}, kWillDetach, false},
      {"after the PIN dialogue", sim::LeaveDuringDetach::Gone, 0x0203, {0x6941, 0x63C2, 0x9000}, kWillDetach, false},
      {"plain DFU 1.1 form, device gone", sim::LeaveDuringDetach::Gone, 0x0202, {sim::kNoAnswer}, kWillDetach, false},
      {"plain DFU 1.1 form, I/O error", sim::LeaveDuringDetach::IoError, 0x0202, {sim::kNoAnswer}, kWillDetach,
       false},
      {"the driver reports the failure", sim::LeaveDuringDetach::IoError, 0x0203, {0x9000}, kWillDetach, true},
      {"without will-detach: no reset for a terminal gone", sim::LeaveDuringDetach::Gone, 0x0202, {0x9000},
       DFU_ATTR_CAN_DNLOAD, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = DriverTerminal();
    terminal.bcdDevice = c.bcdDevice;
    terminal.detachAnswers = c.answers;
    terminal.dfu.attributes = c.attributes;
    terminal.faults.leavesDuringDetach = c.leave;
    LoadVirtual(terminal);
    if (c.driverReportsAnError) platform::InstallBus(std::make_shared<DetachFailsAsItLeavesBus>(bus_));
    const auto image = FirmwareImage(640, 0x0321);
    ASSERT_EQ(StartVirtual(image, nullptr), 0u);

    // A wrong-PIN hint of the dialogue stays after a clean end.
    EXPECT_EQ(Finish(), (StatusBlock{0, 100, UPG_PHASE_DONE, c.answers.size() > 1 ? std::uint32_t{UPG_ST_HINT_WRONG_PIN} : std::uint32_t{UPG_ST_OK}}));
    ExpectReceived(image);
    Inspect([&c](const sim::Terminal& t) {
      const auto left = std::find_if(t.Requests().begin(), t.Requests().end(),
                                     [](const auto& r) { return r.text.find(" LEFT") != std::string::npos; });
      EXPECT_NE(left, t.Requests().end());
      // Only a terminal that does not detach by itself is reset, after manifestation.
      EXPECT_EQ(CountRequests(t, "BUS_RESET"), (c.attributes & DFU_ATTR_WILL_DETACH) ? 0u : 1u);
      EXPECT_EQ(t.CurrentPresence().mode, sim::Mode::Application);
      EXPECT_EQ(t.Firmware().Bcd(), 0x0321);
    });
  }
}

// The terminal leaves as it answers, but its loader never appears: the run
// still fails cleanly after the reconnect budget, without a request to a
// terminal that is gone.
TEST_F(Reconnect, TerminalThatLeavesDuringTheDetachAndNeverReturnsFailsCleanly) {
  auto terminal = DriverTerminal();
  terminal.dfu.attributes = DFU_ATTR_CAN_DNLOAD | DFU_ATTR_CAN_UPLOAD | DFU_ATTR_WILL_DETACH;
  terminal.faults.leavesDuringDetach = sim::LeaveDuringDetach::Gone;
  terminal.faults.neverReturns = true;
  LoadVirtual(terminal);
  const auto backup = Path("never.bak");
  const std::uint64_t started = clock_.NowMs();
  ASSERT_EQ(StartVirtual(FirmwareImage(640), &backup), 0u);

  EXPECT_EQ(Finish(), (StatusBlock{0, 0, UPG_PHASE_PREPARE, UPG_ST_HOST_FAILURE}));
  EXPECT_GE(clock_.NowMs() - started, 3u * 60000u);
  EXPECT_TRUE(ReadFile(backup).empty());
}

// Another program holds the loader for a moment as it arrives: the open fails
// with a sharing violation a few times, which must not use up the reconnect.
class BusyLoaderBus final : public PromptDeliveryBus {
 public:
  BusyLoaderBus(std::shared_ptr<sim::VirtualBus> bus, int refusals)
      : PromptDeliveryBus(std::move(bus)), refusals_(refusals) {}
  std::error_code Open(const std::string& path, platform::DeviceHandle& handle) override {
    if (path.find("pid_df55") != std::string::npos && refusals_ > 0) {
      --refusals_;
      handle = platform::kInvalidDevice;
      return platform::SystemError(platform::ERROR_SHARING_VIOLATION);
    }
    return PromptDeliveryBus::Open(path, handle);
  }

 private:
  int refusals_;
};

TEST_F(Reconnect, LoaderHeldByAnotherProgramForAMomentIsOpenedOnceFree) {
  auto terminal = DriverTerminal();
  terminal.dfu.attributes |= DFU_ATTR_WILL_DETACH;
  LoadVirtual(terminal);
  platform::InstallBus(std::make_shared<BusyLoaderBus>(bus_, 5));
  ExpectCleanUpgrade();
}

// Another terminal of the family arrives while ours is on its way to its
// loader: that arrival is not ours, and ours, which takes its time, still counts.
TEST_F(Reconnect, ArrivalOfAnotherDeviceDoesNotUseUpTheReconnect) {
  auto terminal = DriverTerminal();
  terminal.dfu.attributes |= DFU_ATTR_WILL_DETACH;
  terminal.dfu.reenumerationDelay = 20000;
  auto other = DriverTerminal();
  other.name = "T2";
  other.serial = "FEDCBA9876543210";
  LoadVirtual({terminal, other});
  ASSERT_EQ(bus_->Unplug("T2"), "");
  bus_->RunDue();
  clock_.At(clock_.NowMs() + 1000, [this] {
    EXPECT_EQ(bus_->Plug("T2"), "");
    bus_->RunDue();
  });
  ExpectCleanUpgrade();
}

// Only product id 0xDF55 is DFU mode. A device of a neighbouring id found on
// the loader's path is asked to leave application mode like any other, and
// one that is not in appIDLE refuses: nothing is written to it.
TEST_F(Reconnect, DfuModeIsTheOneProductId) {
  struct Case {
    const char* name;
    std::uint16_t productId;
    StatusBlock expected;
    bool downloaded;
  };
  const Case cases[] = {
      {"the loader", 0xDF55, {0, 100, UPG_PHASE_DONE, UPG_ST_OK}, true},
      {"a neighbouring id", 0xDF51, {0, 0, UPG_PHASE_PREPARE, UPG_ST_DEVICE_BUSY}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = DriverTerminal();
    terminal.dfu.productId = c.productId;
    terminal.faults.startState = DFU_STATE_DFU_IDLE;
    LoadVirtual(terminal);
    ASSERT_EQ(StartVirtual(FirmwareImage(640), nullptr), 0u);

    EXPECT_EQ(Finish(), c.expected);
    Inspect([&c](const sim::Terminal& t) {
      EXPECT_EQ(t.HasCompleteDownload(), c.downloaded);
      EXPECT_EQ(CountRequests(t, "DNLOAD") > 0, c.downloaded);
    });
  }
}

// A loader that reports another serial number than the terminal, or none:
// the device that appears in DFU mode in the terminal's USB port is the
// terminal, after the detach and in the final lookup.
TEST_F(Reconnect, LoaderWithAnotherSerialNumberOrNoneIsTheTerminal) {
  struct Case {
    const char* name;
    std::string loaderSerial;
    std::optional<std::uint8_t> manifestationError;
    StatusBlock expected;
  };
  const Case cases[] = {
      {"another serial number", "L0ADER0000000001", std::nullopt, {0, 100, UPG_PHASE_DONE, UPG_ST_OK}},
      {"no serial number", "", std::nullopt, {0, 100, UPG_PHASE_DONE, UPG_ST_OK}},
      // Back in its loader after a failed manifestation: not a success.
      {"no serial number, manifestation fails", "", DFU_STATUS_ERR_FIRMWARE,
       {0, 100, UPG_PHASE_DONE, DFU_STATUS_ERR_FIRMWARE}},
      {"another serial number, manifestation fails", "L0ADER0000000001", DFU_STATUS_ERR_VERIFY,
       {0, 100, UPG_PHASE_DONE, DFU_STATUS_ERR_VERIFY}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = DriverTerminal();
    terminal.dfu.attributes = DFU_ATTR_CAN_DNLOAD;  // the host resets it after the detach and after manifestation
    terminal.faults.loaderSerial = c.loaderSerial;
    terminal.faults.manifestationError = c.manifestationError;
    LoadVirtual(terminal);
    const auto image = FirmwareImage(640, 0x0321);
    ASSERT_EQ(StartVirtual(image, nullptr), 0u);

    EXPECT_EQ(Finish(), c.expected);
    Inspect([&](const sim::Terminal& t) {
      EXPECT_EQ(t.LastDownload(), WithoutSuffix(image));
      EXPECT_EQ(t.CurrentPresence().mode, c.manifestationError ? sim::Mode::Dfu : sim::Mode::Application);
    });
  }
}

// A loader of another terminal, in another port, is not ours, whatever it is
// called: ours never comes back, and the other one is left alone.
TEST_F(Reconnect, LoaderInAnotherPortIsNotTheTerminal) {
  auto terminal = DriverTerminal();
  terminal.dfu.attributes |= DFU_ATTR_WILL_DETACH;
  terminal.faults.neverReturns = true;
  auto other = DriverTerminal();
  other.name = "T2";
  other.serial = "FEDCBA9876543210";
  other.faults.startState = DFU_STATE_DFU_IDLE;
  other.faults.loaderSerial = "";
  LoadVirtual({terminal, other});
  ASSERT_EQ(StartVirtual(FirmwareImage(640), nullptr), 0u);

  EXPECT_EQ(Finish(), (StatusBlock{0, 0, UPG_PHASE_PREPARE, UPG_ST_HOST_FAILURE}));
  ASSERT_TRUE(bus_->Inspect("T2", [](const sim::Terminal& t) { EXPECT_EQ(CountRequests(t, "DNLOAD"), 0u); }));
}

// The loader is found but cannot be used (its removal watch cannot be armed):
// no DNLOAD went to it, so it is sent back to its application and its old
// firmware rather than left waiting in its loader.
TEST_F(Reconnect, LoaderThatCannotBeUsedIsSentBackToItsApplication) {
  auto terminal = DriverTerminal();
  terminal.dfu.attributes |= DFU_ATTR_WILL_DETACH;
  // The start's registration is the first; the reconnect's the second.
  terminal.faults.failRequests = {{"REGISTER_REMOVAL_EVENT", 1, 31}};
  LoadVirtual(terminal);
  const auto firmware = CurrentFirmware();
  const EventsMadeSince events;
  ASSERT_EQ(StartVirtual(FirmwareImage(640), nullptr), 0u);

  EXPECT_EQ(Finish(), (StatusBlock{0, 0, UPG_PHASE_PREPARE, UPG_ST_HOST_FAILURE}));
  // Neither watch nor the job left an event open, nor the loader its handle.
  EXPECT_EQ(events.StillOpen(), std::vector<platform::EventHandle>{});
  EXPECT_EQ(promptBus_->OpenHandles(), 0);
  Inspect([&firmware](const sim::Terminal& t) {
    EXPECT_EQ(CountRequests(t, "REGISTER_REMOVAL_EVENT FAILED"), 1u);
    EXPECT_EQ(CountRequests(t, "DNLOAD"), 0u);
    EXPECT_EQ(t.CurrentPresence().mode, sim::Mode::Application);
    EXPECT_EQ(t.CurrentImage(), firmware);
  });
}

}  // namespace
}  // namespace pxt::test
