// The transfer's waits and budgets on a virtual clock: hours of terminal time
// run in milliseconds, and the clock tells exactly how long the library waited.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PXTDFUUpgrade.h"
#include "device_id.h"
#include "library_threads.h"
#include "platform/devices/driver_contract.h"
#include "platform/devices/error_codes.h"
#include "platform/sync/clock.h"
#include "platform/sync/virtual_clock.h"
#include "status_block.h"
#include "support/scripted_bus.h"
#include "transfer_job.h"
#include "transfer_status_block.h"

namespace pxt {
namespace {

using test::ScriptedBus;
using test::ScriptedReply;
using test::StatusBlock;
using test::ReadStatus;

constexpr char kSerial[] = "0123456789ABCDEF";

ScriptedReply Status(std::uint8_t bState, std::uint32_t pollMs, std::uint8_t bStatus = 0) {
  return {0, {bStatus, static_cast<std::uint8_t>(pollMs), static_cast<std::uint8_t>(pollMs >> 8),
              static_cast<std::uint8_t>(pollMs >> 16), bState, 0}, std::nullopt};
}

ScriptedReply Bytes(std::vector<std::uint8_t> bytes) { return {0, std::move(bytes), std::nullopt}; }

ScriptedReply Word(std::uint16_t sw) {
  return Bytes({static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw)});
}

// A terminal under the vendor driver: what the worker and the driver lookup
// ask of it besides the answers each test scripts.
struct TerminalScript {
  std::uint16_t productId = 0xDF55;
  std::uint16_t bcdDevice = 0x0100;
  std::uint8_t state = DFU_STATE_DFU_IDLE;
  bool listed = true;  // found by the lookups of the vendor driver class

  void ApplyTo(ScriptedBus& bus) const {
    bus.Answer(IOCTL_DFU_GETSTATE, Bytes({state}));
    bus.Answer(IOCTL_DFU_GET_DEVICE_DESCRIPTOR,
               Bytes({18, 1, 0x10, 0x01, 0, 0, 0, 64, 0x80, 0x07, static_cast<std::uint8_t>(productId),
                      static_cast<std::uint8_t>(productId >> 8), static_cast<std::uint8_t>(bcdDevice),
                      static_cast<std::uint8_t>(bcdDevice >> 8), 1, 2, 3, 1}));
    std::vector<std::uint8_t> serial = {2 + 2 * 16, 3};
    for (const char c : std::string(kSerial)) serial.insert(serial.end(), {static_cast<std::uint8_t>(c), 0});
    bus.Answer(IOCTL_DFU_GET_STRING_DESCRIPTOR, Bytes(serial));
    for (const std::uint32_t code : {IOCTL_DFU_REGISTER_REMOVAL_EVENT, IOCTL_DFU_TRANSFER, IOCTL_DFU_BUS_RESET,
                                     IOCTL_DFU_CLRSTATUS}) {
      bus.Answer(code, Bytes({}));
    }
    bus.Answer(IOCTL_DFU_GET_INFO, Bytes(std::vector<std::uint8_t>(9, 0)));
    if (listed) {
      bus.AddInterface(VOXA_GUID_VENDOR_DRIVER, {"\\\\?\\usb#vid_0780&pid_df55#0123456789abcdef#x",
                                                 "USB\\VID_0780&PID_DF55&REV_0100", {}, {}, {}});
    }
  }
};

std::size_t CountOf(ScriptedBus& bus, std::uint32_t code) {
  const auto requests = bus.Requests();
  return static_cast<std::size_t>(
      std::count_if(requests.begin(), requests.end(), [code](const auto& r) { return r.code == code; }));
}

std::vector<std::size_t> DownloadLengths(ScriptedBus& bus) {
  std::vector<std::size_t> lengths;
  for (const auto& r : bus.Requests()) {
    if (r.code == IOCTL_DFU_TRANSFER) lengths.push_back(r.input.size());
  }
  return lengths;
}

class TransferTiming : public ::testing::Test {
 protected:
  void SetUp() override { platform::InstallClock(&clock_); }

  void TearDown() override {
    EXPECT_TRUE(WaitForLibraryThreads(std::chrono::seconds(10)));
    platform::InstallBus(nullptr);
    platform::InstallClock(nullptr);
  }

  // A fresh scripted terminal for each case of a table.
  ScriptedBus& NewTerminal(const TerminalScript& script) {
    EXPECT_TRUE(WaitForLibraryThreads(std::chrono::seconds(10)));  // the previous case's watch
    bus_ = std::make_shared<ScriptedBus>();
    platform::InstallBus(bus_);
    script_ = script;
    return *bus_;
  }

  // A job as the start would hand it over, with the terminal's watch armed.
  std::shared_ptr<TransferJob> MakeJob(std::uint8_t attributes, std::uint32_t imageLength) {
    script_.ApplyTo(*bus_);
    image_.assign(imageLength, 0x5A);
    auto job = std::make_shared<TransferJob>();
    job->startedEvent = EventOwner::Create();
    job->device = ShareDevice(DeviceOwner::Open(platform::CurrentBus(), ""));
    job->watch = RemovalWatch::Arm(job->device);
    job->removalEvent = RemovalEvent();
    job->arrivalEvent = ArrivalEvent();
    job->imageData = image_.data();
    job->imageLength = imageLength;
    job->transferSize = 64;
    job->manifestationTolerant = (attributes & DFU_ATTR_MANIFEST_TOLERANT) != 0;
    job->willDetach = (attributes & DFU_ATTR_WILL_DETACH) != 0;
    job->detachTimeout = 1000;
    job->deviceProductId = script_.productId;
    job->deviceRelease = script_.bcdDevice;
    job->dfuProductId = 0x1300;
    EXPECT_EQ(NormaliseDeviceId(kSerial, 16, job->terminal.deviceId), std::error_code());
    return job;
  }

  // Runs the worker on this thread; returns the virtual time it took.
  std::uint64_t RunWorker(const std::shared_ptr<TransferJob>& job) {
    const std::uint64_t start = clock_.NowMs();
    RunTransferWorker(job);
    return clock_.NowMs() - start;
  }

  // Nothing but the worker moves time here: outcomes depend on virtual time alone.
  platform::VirtualClock clock_{platform::VirtualClock::kNoGrace};
  std::shared_ptr<ScriptedBus> bus_;
  TerminalScript script_;
  std::vector<std::uint8_t> image_;
};

TerminalScript ApplicationTerminal(std::uint16_t bcdDevice) {
  TerminalScript script;
  script.productId = 0x1300;
  script.bcdDevice = bcdDevice;
  script.state = DFU_STATE_APP_IDLE;
  script.listed = false;  // it never comes back in DFU mode
  return script;
}

// The end sequence gives the watch a second to report the terminal gone.
constexpr std::uint64_t kEndGraceMs = 1000;

struct BudgetCase {
  const char* name;
  std::uint32_t firstPoll;  // bwPollTimeout of the first poll answer
  std::uint32_t laterPolls;
  std::size_t polls;        // answers until the budget is exceeded
  std::uint64_t waitedMs;
};

TEST_F(TransferTiming, BusyPollsEndWithTimeoutOnceTheirSumExceedsOneHour) {
  const BudgetCase cases[] = {
      // 900,001 each: the fourth passes 3,600,000; one wait is capped at 900,000.
      {"at the cap", 900000, 900000, 4, 4 * 900000ull},
      // 900,000 each: reaching 3,600,000 is not exceeding it.
      {"just below the cap", 899999, 899999, 5, 5 * 900000ull},
      {"above the cap", 1000000, 1000000, 4, 4 * 900000ull},
      // Immediate polls wait nothing but count 1 ms each.
      {"zero poll times", 3598999, 0, 1 + 1001, 900000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBus& bus = NewTerminal(TerminalScript{});
    bus.Answer(IOCTL_DFU_GETSTATUS, Status(DFU_STATE_DNBUSY, c.firstPoll));
    bus.Answer(IOCTL_DFU_GETSTATUS, Status(DFU_STATE_DNBUSY, c.laterPolls));
    const std::uint64_t waited = RunWorker(MakeJob(0x0F, 128));

    EXPECT_EQ(waited, c.waitedMs + kEndGraceMs);
    EXPECT_EQ(CountOf(bus, IOCTL_DFU_GETSTATUS), c.polls);
    EXPECT_EQ(DownloadLengths(bus), std::vector<std::size_t>{64});
    EXPECT_EQ(ReadStatus(), (StatusBlock{0, 0, UPG_PHASE_DONE, UPG_ST_TIMEOUT}));
  }
}

TEST_F(TransferTiming, ManifestationPollsOfATolerantTerminalHaveHalfAnHour) {
  const BudgetCase cases[] = {
      // 90,000 ms is waited as 120,001: the fifteenth poll passes 1,800,000.
      {"replaced poll time", 90000, 90000, 15, 15 * 120001ull},
      {"poll time next to it is kept", 89999, 89999, 21, 21 * 90000ull},
      {"zero poll times", 1799000, 0, 1 + 1000, 900000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBus& bus = NewTerminal(TerminalScript{});
    // First the answer to the block, then manifestation for ever.
    bus.Answer(IOCTL_DFU_GETSTATUS, Status(DFU_STATE_DNLOAD_IDLE, 0));
    bus.Answer(IOCTL_DFU_GETSTATUS, Status(DFU_STATE_MANIFEST, c.firstPoll));
    bus.Answer(IOCTL_DFU_GETSTATUS, Status(DFU_STATE_MANIFEST, c.laterPolls));
    const std::uint64_t waited = RunWorker(MakeJob(DFU_ATTR_CAN_DNLOAD | DFU_ATTR_MANIFEST_TOLERANT, 64));

    EXPECT_EQ(waited, c.waitedMs + kEndGraceMs);
    EXPECT_EQ(CountOf(bus, IOCTL_DFU_GETSTATUS), 1 + c.polls);
    EXPECT_EQ(DownloadLengths(bus), (std::vector<std::size_t>{64, 0}));
    EXPECT_EQ(ReadStatus(), (StatusBlock{0, 100, UPG_PHASE_DONE, UPG_ST_TIMEOUT}));
  }
}

ScriptedReply Failed(std::uint32_t error) { return {error, {}, std::nullopt}; }

// After manifestation a terminal that left is awaited ten minutes; one that
// stays on the bus in dfuERROR will not come back, and the run says so at once.
TEST_F(TransferTiming, WaitForTheTerminalAfterManifestation) {
  struct Case {
    const char* name;
    std::uint8_t attributes;
    bool staysInError;  // else it answers nothing and is reported gone
    std::size_t busResets;
    std::uint64_t waitedMs;
    std::uint32_t status;
  };
  const std::uint8_t willDetach = DFU_ATTR_CAN_DNLOAD | DFU_ATTR_WILL_DETACH;
  // One manifestation poll of 120,001 ms, then the wait for its return: all of
  // it for one that left (no grace then), none for one that stays.
  const Case cases[] = {
      {"host resets it, it never comes back", DFU_ATTR_CAN_DNLOAD, false, 1, 120001u + 600000u, UPG_ST_DEVICE_LOST},
      {"it detaches by itself and never comes back", willDetach, false, 0, 120001u + 600000u, UPG_ST_DEVICE_LOST},
      {"the host's reset leaves it in its loader", DFU_ATTR_CAN_DNLOAD, true, 1, 120001u + kEndGraceMs,
       DFU_STATUS_ERR_FIRMWARE},
      {"will detach, but does not", willDetach, true, 0, 120001u + kEndGraceMs, DFU_STATUS_ERR_FIRMWARE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBus& bus = NewTerminal(TerminalScript{});
    bus.Answer(IOCTL_DFU_GETSTATUS, Status(DFU_STATE_DNLOAD_IDLE, 0));
    bus.Answer(IOCTL_DFU_GETSTATUS, Status(DFU_STATE_MANIFEST, 90000));
    if (c.staysInError) {
      bus.Answer(IOCTL_DFU_GETSTATUS, Status(DFU_STATE_ERROR, 0, DFU_STATUS_ERR_FIRMWARE));
    } else {
      bus.Answer(IOCTL_DFU_GETSTATUS, Failed(platform::ERROR_DEVICE_NOT_CONNECTED));
    }
    auto job = MakeJob(c.attributes, 64);
    // One that leaves is reported gone a second and a half into the wait.
    if (!c.staysInError) clock_.SetEventAt(clock_.NowMs() + 120001 + 1500, job->watch.Event());
    const std::uint64_t waited = RunWorker(job);

    EXPECT_EQ(waited, c.waitedMs);
    EXPECT_EQ(CountOf(bus, IOCTL_DFU_BUS_RESET), c.busResets);
    // Asked while it was on the bus (at the start of the wait and a second
    // later), then no more; one that stays is asked once more by the end sequence.
    EXPECT_EQ(CountOf(bus, IOCTL_DFU_GETSTATUS), 2u + 2u);
    EXPECT_EQ(ReadStatus(), (StatusBlock{0, 100, UPG_PHASE_DONE, c.status}));
  }
}

TEST_F(TransferTiming, TerminalThatNeverReturnsInDfuModeIsAwaitedOnlyWhileItIsAway) {
  struct Case {
    const char* name;
    std::uint8_t attributes;
    bool leaves;         // its watch and the removal see it go, 50 ms after the detach
    std::uint64_t waitedMs;
    std::size_t stateReads;
  };
  constexpr std::uint8_t kWillDetach = DFU_ATTR_CAN_DNLOAD | DFU_ATTR_WILL_DETACH;
  const Case cases[] = {
      // Gone from the bus: three arrival waits of a minute.
      {"has left and never comes back", kWillDetach, true, 50 + 3 * 60000u, 1},
      // Still there in application mode once the detach window (+5 s) is over:
      // it will not come back in DFU mode, and the run ends at once.
      {"never leaves application mode", kWillDetach, false, 6000, 2},
      // Two pauses of a tenth of the detach timeout while looking for appDETACH.
      {"never reaches appDETACH, so gets no reset", DFU_ATTR_CAN_DNLOAD, false, 200 + 6000, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBus& bus = NewTerminal(ApplicationTerminal(0x0100));
    bus.Answer(IOCTL_DFU_DETACH, Word(0x9000));
    auto job = MakeJob(c.attributes, 64);
    if (c.leaves) {
      clock_.SetEventAt(clock_.NowMs() + 50, job->watch.Event());
      clock_.SetEventAt(clock_.NowMs() + 50, RemovalEvent());
    }
    const std::uint64_t waited = RunWorker(job);

    EXPECT_EQ(waited, c.waitedMs);
    EXPECT_EQ(CountOf(bus, IOCTL_DFU_DETACH), 1u);
    EXPECT_EQ(CountOf(bus, IOCTL_DFU_GETSTATE), c.stateReads);
    EXPECT_EQ(CountOf(bus, IOCTL_DFU_BUS_RESET), 0u);
    EXPECT_EQ(ReadStatus(), (StatusBlock{0, 0, UPG_PHASE_PREPARE, UPG_ST_HOST_FAILURE}));
  }
}

TEST_F(TransferTiming, PinDialogueAsksOnceASecondUntilItsLimits) {
  struct Case {
    const char* name;
    std::uint16_t answer;  // given to every detach request
    std::size_t requests;
    std::uint64_t waitedMs;
  };
  const Case cases[] = {
      {"idle screen for ever", 0x6941, 300, 299000},
      {"wrong PIN for ever", 0x63C2, 300, 299000},
      {"entry timed out three times", 0x6400, 3, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBus& bus = NewTerminal(ApplicationTerminal(0x0203));
    bus.Answer(IOCTL_DFU_DETACH, Word(c.answer));
    const std::uint64_t waited = RunWorker(MakeJob(0x0F, 64));

    EXPECT_EQ(waited, c.waitedMs);
    EXPECT_EQ(CountOf(bus, IOCTL_DFU_DETACH), c.requests);
    EXPECT_EQ(ReadStatus(), (StatusBlock{0, 0, UPG_PHASE_PIN_ENTRY, UPG_ST_ENTRY_TIMEOUT}));
  }
}

TEST_F(TransferTiming, RemovalDuringThePinDialogueEndsItAtOnce) {
  ScriptedBus& bus = NewTerminal(ApplicationTerminal(0x0300));
  bus.Answer(IOCTL_DFU_DETACH, Word(0x6941));
  auto job = MakeJob(0x0F, 64);
  clock_.SetEventAt(clock_.NowMs() + 1500, RemovalEvent());
  const std::uint64_t waited = RunWorker(job);

  EXPECT_EQ(waited, 1500u);
  EXPECT_EQ(CountOf(bus, IOCTL_DFU_DETACH), 2u);
  EXPECT_EQ(ReadStatus(), (StatusBlock{0, 0, UPG_PHASE_PIN_ENTRY, UPG_ST_DEVICE_LOST}));
}

}  // namespace
}  // namespace pxt
