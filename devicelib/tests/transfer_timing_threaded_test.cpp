// The transfer's waits and budgets on a virtual clock: hours of terminal time
// run in milliseconds, and the clock tells exactly how long the library waited.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "PXTDFUUpgrade.h"
#include "device_id.h"
#include "library_threads.h"
#include "platform/sync/clock.h"
#include "platform/sync/virtual_clock.h"
#include "status_block.h"
#include "transfer_job.h"
#include "transfer_scripted_terminal.h"

namespace pxt {
namespace {

using test::ScriptedTerminal;
using test::Status;

struct StatusBlock {
  std::uint32_t uploadedBytes, downloadPercent, phase, statusCode;
};

StatusBlock ReadStatus() {
  StatusBlock s{};
  GetUpgradeStatus(&s.uploadedBytes, &s.downloadPercent, &s.phase, &s.statusCode);
  return s;
}

class TransferTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallClock(&clock_);
    platform::InstallBus(terminal_);
  }

  void TearDown() override {
    EXPECT_TRUE(WaitForLibraryThreads(std::chrono::seconds(10)));
    platform::InstallBus(nullptr);
    platform::InstallClock(nullptr);
  }

  // A job as the start would hand it over for the scripted terminal.
  std::shared_ptr<TransferJob> MakeJob(std::uint8_t attributes, std::uint32_t imageLength,
                                       std::uint16_t transferSize = 64) {
    image_.assign(imageLength, 0x5A);
    auto job = std::make_shared<TransferJob>();
    job->startedEvent = platform::CreateManualResetEvent();
    job->device = terminal_->OpenForTest();
    job->watch = RemovalWatch::Arm(job->device);
    job->removalEvent = RemovalEvent();
    job->arrivalEvent = ArrivalEvent();
    job->imageData = image_.data();
    job->imageLength = imageLength;
    job->transferSize = transferSize;
    job->manifestationTolerant = (attributes & DFU_ATTR_MANIFEST_TOLERANT) != 0;
    job->willDetach = (attributes & DFU_ATTR_WILL_DETACH) != 0;
    job->detachTimeout = 1000;
    job->deviceProductId = terminal_->productId;
    job->deviceRelease = terminal_->bcdDevice;
    job->dfuProductId = 0x1300;
    EXPECT_EQ(NormaliseDeviceId(test::kScriptedSerial, 16, job->deviceId), 0u);
    return job;
  }

  // Runs the worker on this thread; returns the virtual time it took.
  std::uint64_t RunWorker(const std::shared_ptr<TransferJob>& job) {
    const std::uint64_t start = clock_.NowMs();
    RunTransferWorker(job);
    return clock_.NowMs() - start;
  }

  void AsApplicationTerminal(std::uint16_t bcdDevice) {
    terminal_->productId = 0x1300;
    terminal_->bcdDevice = bcdDevice;
    terminal_->state = DFU_STATE_APP_IDLE;
  }

  platform::VirtualClock clock_{1};
  std::shared_ptr<ScriptedTerminal> terminal_ = std::make_shared<ScriptedTerminal>();
  std::vector<std::uint8_t> image_;
};

// The end sequence gives the watch a second to report the terminal gone.
constexpr std::uint64_t kEndGraceMs = 1000;

struct BudgetCase {
  const char* name;
  std::uint32_t firstPoll;  // bwPollTimeout of the first busy answer
  std::uint32_t laterPolls;
  int busyAnswers;          // answers until the budget is exceeded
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
    terminal_ = std::make_shared<ScriptedTerminal>();
    platform::InstallBus(terminal_);
    terminal_->onGetStatus = [&c](int n) { return Status(DFU_STATE_DNBUSY, n == 0 ? c.firstPoll : c.laterPolls); };
    const std::uint64_t waited = RunWorker(MakeJob(0x0F, 128));

    EXPECT_EQ(waited, c.waitedMs + kEndGraceMs);
    EXPECT_EQ(terminal_->getStatusCount, c.busyAnswers);
    EXPECT_EQ(terminal_->downloadLengths, std::vector<std::uint32_t>{64});
    const StatusBlock s = ReadStatus();
    EXPECT_EQ(s.statusCode, static_cast<std::uint32_t>(UPG_ST_TIMEOUT));
    EXPECT_EQ(s.phase, static_cast<std::uint32_t>(UPG_PHASE_DONE));
    EXPECT_EQ(s.downloadPercent, 0u);
    ASSERT_TRUE(WaitForLibraryThreads(std::chrono::seconds(10)));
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
    terminal_ = std::make_shared<ScriptedTerminal>();
    platform::InstallBus(terminal_);
    // First the answer to the block, then manifestation for ever.
    terminal_->onGetStatus = [&c](int n) {
      if (n == 0) return Status(DFU_STATE_DNLOAD_IDLE, 0);
      return Status(DFU_STATE_MANIFEST, n == 1 ? c.firstPoll : c.laterPolls);
    };
    const std::uint64_t waited = RunWorker(MakeJob(DFU_ATTR_CAN_DNLOAD | DFU_ATTR_MANIFEST_TOLERANT, 64));

    EXPECT_EQ(waited, c.waitedMs + kEndGraceMs);
    EXPECT_EQ(terminal_->getStatusCount, 1 + c.busyAnswers);
    EXPECT_EQ(terminal_->downloadLengths, (std::vector<std::uint32_t>{64, 0}));
    const StatusBlock s = ReadStatus();
    EXPECT_EQ(s.statusCode, static_cast<std::uint32_t>(UPG_ST_TIMEOUT));
    EXPECT_EQ(s.phase, static_cast<std::uint32_t>(UPG_PHASE_DONE));
    EXPECT_EQ(s.downloadPercent, 100u);
    ASSERT_TRUE(WaitForLibraryThreads(std::chrono::seconds(10)));
  }
}

TEST_F(TransferTiming, TerminalThatDoesNotComeBackAfterManifestationIsAwaitedTenMinutes) {
  struct Case {
    const char* name;
    std::uint8_t attributes;
    int busResets;
  };
  const Case cases[] = {
      {"host resets it", DFU_ATTR_CAN_DNLOAD, 1},
      {"it detaches by itself", DFU_ATTR_CAN_DNLOAD | DFU_ATTR_WILL_DETACH, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    terminal_ = std::make_shared<ScriptedTerminal>();
    platform::InstallBus(terminal_);
    terminal_->onGetStatus = [](int n) {
      if (n == 0) return Status(DFU_STATE_DNLOAD_IDLE, 0);
      if (n == 1) return Status(DFU_STATE_MANIFEST, 90000);
      return Status(DFU_STATE_ERROR, 0, DFU_STATUS_ERR_FIRMWARE);  // the end sequence finds it in DFU mode
    };
    const std::uint64_t waited = RunWorker(MakeJob(c.attributes, 64));

    // One manifestation poll, the wait for its return, the grace on the watch.
    EXPECT_EQ(waited, 120001u + 600000u + kEndGraceMs);
    EXPECT_EQ(terminal_->busResetCount, c.busResets);
    const StatusBlock s = ReadStatus();
    EXPECT_EQ(s.statusCode, static_cast<std::uint32_t>(DFU_STATUS_ERR_FIRMWARE));
    EXPECT_EQ(s.phase, static_cast<std::uint32_t>(UPG_PHASE_DONE));
    ASSERT_TRUE(WaitForLibraryThreads(std::chrono::seconds(10)));
  }
}

TEST_F(TransferTiming, TerminalThatNeverReturnsInDfuModeIsAwaitedThreeMinutes) {
  struct Case {
    const char* name;
    std::uint8_t attributes;
    std::uint64_t resetSearchMs;  // two pauses of a tenth of the detach timeout
  };
  const Case cases[] = {
      {"detaches by itself", DFU_ATTR_CAN_DNLOAD | DFU_ATTR_WILL_DETACH, 0},
      {"never reaches appDETACH, so gets no reset", DFU_ATTR_CAN_DNLOAD, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    terminal_ = std::make_shared<ScriptedTerminal>();
    platform::InstallBus(terminal_);
    AsApplicationTerminal(0x0100);
    const std::uint64_t waited = RunWorker(MakeJob(c.attributes, 64));

    // Detach timeout + 5 s for the removal, then three arrival waits of a minute.
    EXPECT_EQ(waited, c.resetSearchMs + 6000u + 3 * 60000u);
    EXPECT_EQ(terminal_->detachCount, 1);
    EXPECT_EQ(terminal_->busResetCount, 0);
    const StatusBlock s = ReadStatus();
    EXPECT_EQ(s.statusCode, static_cast<std::uint32_t>(UPG_ST_HOST_FAILURE));
    EXPECT_EQ(s.phase, static_cast<std::uint32_t>(UPG_PHASE_PREPARE));
    ASSERT_TRUE(WaitForLibraryThreads(std::chrono::seconds(10)));
  }
}

std::vector<std::uint8_t> Word(std::uint16_t sw) {
  return {static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw)};
}

TEST_F(TransferTiming, PinDialogueAsksOnceASecondUntilItsLimits) {
  struct Case {
    const char* name;
    std::uint16_t answer;  // given to every detach request
    int requests;
    std::uint64_t waitedMs;
  };
  const Case cases[] = {
      {"idle screen for ever", 0x6941, 300, 299000},
      {"wrong PIN for ever", 0x63C2, 300, 299000},
      {"entry timed out three times", 0x6400, 3, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    terminal_ = std::make_shared<ScriptedTerminal>();
    platform::InstallBus(terminal_);
    AsApplicationTerminal(0x0203);
    terminal_->onDetach = [&c](int) { return Word(c.answer); };
    const std::uint64_t waited = RunWorker(MakeJob(0x0F, 64));

    EXPECT_EQ(waited, c.waitedMs);
    EXPECT_EQ(terminal_->detachCount, c.requests);
    const StatusBlock s = ReadStatus();
    EXPECT_EQ(s.statusCode, static_cast<std::uint32_t>(UPG_ST_ENTRY_TIMEOUT));
    EXPECT_EQ(s.phase, static_cast<std::uint32_t>(UPG_PHASE_PIN_ENTRY));
    ASSERT_TRUE(WaitForLibraryThreads(std::chrono::seconds(10)));
  }
}

TEST_F(TransferTiming, RemovalDuringThePinDialogueEndsItAtOnce) {
  AsApplicationTerminal(0x0300);
  terminal_->onDetach = [](int) { return Word(0x6941); };
  auto job = MakeJob(0x0F, 64);
  clock_.SetEventAt(clock_.NowMs() + 1500, RemovalEvent());
  const std::uint64_t waited = RunWorker(job);

  EXPECT_EQ(waited, 1500u);
  EXPECT_EQ(terminal_->detachCount, 2);
  const StatusBlock s = ReadStatus();
  EXPECT_EQ(s.statusCode, static_cast<std::uint32_t>(UPG_ST_DEVICE_LOST));
  EXPECT_EQ(s.phase, static_cast<std::uint32_t>(UPG_PHASE_PIN_ENTRY));
}

}  // namespace
}  // namespace pxt
