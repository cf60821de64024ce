// StopUpgrade against simulated terminals on a virtual clock: taken before the
// terminal accepts the detach (the PIN dialogue included) and while the worker
// only waits for a terminal that has left; refused while bytes may be written.
// The simulator's request record shows that nothing reached the terminal after
// a stop was taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "transfer_virtual_time_fixture.h"

namespace pxt::test {
namespace {

using Stop = VirtualTimeTransfer;

std::vector<std::string> RequestNames(const sim::Terminal& t) {
  std::vector<std::string> names;
  for (const auto& r : t.Requests()) names.push_back(r.text.substr(0, r.text.find(' ')));
  return names;
}

std::size_t CountRequests(const sim::Terminal& t, const std::string& name) {
  const auto names = RequestNames(t);
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

// What StopUpgrade answered when a test's scheduled stop ran.
struct StopAnswer {
  std::atomic<bool> asked{false};
  std::atomic<std::uint32_t> result{0xFFFFFFFFu};
  void Ask() {
    result = StopUpgrade();
    asked = true;
  }
};

TEST_F(Stop, WithoutATransferChangesNothing) {
  const StatusBlock before = ReadStatus();
  EXPECT_EQ(StopUpgrade(), 0u);
  EXPECT_EQ(ReadStatus(), before);

  // Nor does it reach the next transfer.
  LoadVirtual(DriverTerminal());
  const auto image = FirmwareImage(640);
  ASSERT_EQ(StartVirtual(image, nullptr), 0u);
  EXPECT_EQ(Finish(), (StatusBlock{0, 100, UPG_PHASE_DONE, UPG_ST_OK}));
  ExpectReceived(image);
}

TEST_F(Stop, DuringThePinDialogueEndsItAtOnceAsAborted) {
  struct Case {
    const char* name;
    std::uint16_t answer;  // given to every detach request
    std::uint32_t hint;
  };
  const Case cases[] = {
      {"idle screen", 0x6941, UPG_ST_HINT_IDLE_SCREEN},
      {"wrong PIN", 0x63C2, UPG_ST_HINT_WRONG_PIN},
      {"entry timed out", 0x6400, UPG_ST_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = DriverTerminal();
    terminal.bcdDevice = 0x0203;
    terminal.detachAnswers = {c.answer};
    LoadVirtual(terminal);
    const auto backup = Path(std::string(c.name) + ".bak");
    StopAnswer stop;
    const std::uint64_t started = clock_.NowMs();
    clock_.At(started + 1500, [&stop] { stop.Ask(); });  // halfway through the second poll pause
    ASSERT_EQ(StartVirtual(FirmwareImage(640), &backup), 0u);

    EXPECT_EQ(Finish(), (StatusBlock{0, 0, UPG_PHASE_PIN_ENTRY, UPG_ST_PIN_ABORTED}));
    EXPECT_TRUE(stop.asked);
    EXPECT_EQ(stop.result, 0u);
    EXPECT_EQ(clock_.NowMs() - started, 1500u);  // not the next poll, let alone the 299th
    EXPECT_TRUE(ReadFile(backup).empty());
    Inspect([](const sim::Terminal& t) {
      EXPECT_EQ(CountRequests(t, "DETACH"), 2u);
      EXPECT_EQ(RequestNames(t).back(), "DETACH");  // nothing after the stop
      EXPECT_EQ(t.CurrentPresence().mode, sim::Mode::Application);
    });
  }
}

// A stop that arrives while the DETACH is under way is decided against the
// terminal's acceptance under one lock: stopped first, nothing more is sent.
TEST_F(Stop, ArrivingWithTheAcceptanceIsDecidedOnce) {
  struct Case {
    const char* name;
    std::uint32_t stopAfter;  // the request after which the stop comes
    std::uint32_t stopResult;
    StatusBlock expected;
  };
  const Case cases[] = {
      {"while the detach is answered", IOCTL_DFU_DETACH, 0, {0, 0, UPG_PHASE_PIN_ENTRY, UPG_ST_PIN_ABORTED}},
      {"once the terminal has accepted", IOCTL_DFU_BUS_RESET, UPG_E_STOP_REFUSED,
       {0, 100, UPG_PHASE_DONE, UPG_ST_OK}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = DriverTerminal();
    terminal.bcdDevice = 0x0203;
    terminal.dfu.attributes = DFU_ATTR_CAN_DNLOAD | DFU_ATTR_MANIFEST_TOLERANT;  // the host resets it
    std::optional<std::uint32_t> stopResult;
    LoadVirtual(terminal, [&](std::uint32_t code, sim::VirtualBus&) {
      if (code == c.stopAfter && !stopResult) stopResult = StopUpgrade();
    });
    const auto image = FirmwareImage(640);
    ASSERT_EQ(StartVirtual(image, nullptr), 0u);

    EXPECT_EQ(Finish(), c.expected);
    ASSERT_TRUE(stopResult.has_value());
    EXPECT_EQ(*stopResult, c.stopResult);
    Inspect([&](const sim::Terminal& t) {
      if (c.stopResult == 0) {
        EXPECT_EQ(RequestNames(t).back(), "DETACH");  // no reset, no download
        EXPECT_FALSE(t.HasCompleteDownload());
      } else {
        EXPECT_EQ(t.LastDownload(), WithoutSuffix(image));
      }
    });
  }
}

TEST_F(Stop, IsRefusedWhileBytesMayBeWritten) {
  struct Case {
    const char* name;
    std::uint32_t stopAfter;
  };
  const Case cases[] = {
      {"during the backup", IOCTL_DFU_TRANSFER},  // the first transfer request is an upload
      {"during the download", IOCTL_DFU_GETSTATUS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> answers;
    LoadVirtual(DriverTerminal(), [&](std::uint32_t code, sim::VirtualBus&) {
      if (code == c.stopAfter && answers.size() < 3) answers.push_back(StopUpgrade());
    });
    const auto image = FirmwareImage(640);
    const auto backup = Path(std::string(c.name) + ".bak");
    ASSERT_EQ(StartVirtual(image, &backup), 0u);

    const StatusBlock end = Finish();
    EXPECT_EQ(end.statusCode, UPG_ST_OK);
    EXPECT_EQ(end.phase, UPG_PHASE_DONE);
    EXPECT_EQ(answers, std::vector<std::uint32_t>(3, UPG_E_STOP_REFUSED));
    ExpectReceived(image);
  }
}

// Where the worker only waits for a terminal that has left, a stop ends the
// wait at once as a loss: nothing more can be sent to a terminal that is gone.
TEST_F(Stop, WhileWaitingForATerminalThatHasLeftEndsTheWaitAsALoss) {
  // Its loader never appears after the detach.
  auto terminal = DriverTerminal();
  terminal.dfu.attributes |= DFU_ATTR_WILL_DETACH;
  terminal.faults.neverReturns = true;
  LoadVirtual(terminal);
  StopAnswer stop;
  const std::uint64_t started = clock_.NowMs();
  clock_.At(started + 30000, [&stop] { stop.Ask(); });
  ASSERT_EQ(StartVirtual(FirmwareImage(640), nullptr), 0u);

  EXPECT_EQ(Finish(), (StatusBlock{0, 0, UPG_PHASE_PREPARE, UPG_ST_DEVICE_LOST}));
  EXPECT_EQ(stop.result, 0u);
  EXPECT_EQ(clock_.NowMs() - started, 30000u);
}

TEST_F(Stop, WhileWaitingForTheReturnAfterManifestationEndsTheWaitAsALoss) {
  // A tolerant terminal that is unplugged as the host resets it after
  // manifestation: it will not come back.
  auto terminal = DriverTerminal();
  StopAnswer stop;
  std::uint64_t resetAt = 0;
  bool downloaded = false;
  LoadVirtual(terminal, [&](std::uint32_t code, sim::VirtualBus& simulator) {
    if (code == IOCTL_DFU_TRANSFER) downloaded = true;
    if (code != IOCTL_DFU_BUS_RESET || !downloaded || resetAt != 0) return;
    resetAt = clock_.NowMs();
    EXPECT_EQ(simulator.Unplug(kSimName), "");
    clock_.At(resetAt + 60000, [&stop] { stop.Ask(); });
  });
  const auto image = FirmwareImage(640);
  ASSERT_EQ(StartVirtual(image, nullptr), 0u);

  EXPECT_EQ(Finish(), (StatusBlock{0, 100, UPG_PHASE_DONE, UPG_ST_DEVICE_LOST}));
  EXPECT_EQ(stop.result, 0u);
  ASSERT_NE(resetAt, 0u);
  EXPECT_LT(clock_.NowMs() - resetAt, 600000u);  // the return budget did not run out
  Inspect([&](const sim::Terminal& t) { EXPECT_EQ(t.LastDownload(), WithoutSuffix(image)); });
}

}  // namespace
}  // namespace pxt::test
