// What the run monitor decides, on virtual time: phases and PIN requests,
// progress and manifestation, the version check after a run with its reads
// at 30 s and 60 s, further entries, and the terminal's return.
#include <gtest/gtest.h>

#include "session_fakes.h"

namespace {

using session::RunOutcome;
using session_test::FakeLibrary;
using session_test::PackageOf;
using session_test::RecordingView;
using session_test::Status;
using session_test::VirtualTimers;

// Dotted versions carry the flag over a 0xMMmmpp value, so 0x030600 is 3.6.0, the package's own
// firmware, and a read of kFirmware360 is a match.
constexpr std::uint32_t kDotted = DOTTED_VERSION_FLAG;
constexpr std::uint32_t kFirmware360 = kDotted | 0x030600;
constexpr std::uint32_t kLoader104 = kDotted | 0x010004;
constexpr char kCounterId[] = "00a1b2c3d4e5f601";

class MonitorTest : public ::testing::Test {
 protected:
  // One listed terminal whose name carries dotted versions, and a version answer that matches the
  // package's 3.6.0, so an unchanged test ends in success.
  MonitorTest() : package(PackageOf(1)), view(timers), reader(library.Exports()) {
    library.listed = {{"NOVTM VOXA 530 RTM V 3.5.1 V.1.0.4", kCounterId}};
    library.versions = {{0, kFirmware360, kLoader104, 530}};
    terminal.deviceId = kCounterId;
    terminal.product = library.listed[0].first;
    terminal.dottedTerminal = true;
    package.values.packageFirmwareVersion = 0x030600;
  }

  void UsePackage(int entries) {
    package = PackageOf(entries);
    package.values.packageFirmwareVersion = 0x030600;
  }

  // Built on first use, so a test can set up the library, package and terminal first; resetting
  // the pointer gives a fresh monitor.
  session::RunMonitor& Monitor() {
    if (!monitor) {
      monitor = std::make_unique<session::RunMonitor>(reader, timers, view, terminal, package, loader);
    }
    return *monitor;
  }

  void Run(long long ms) {
    // Virtual time moves by ms, and each timer that fires is handed to the monitor.
    timers.Advance(ms, [&](int id) { Monitor().OnTimer(id); });
  }

  void StartRun() {
    // The run state is reset before every start, as the two-entry test does for its second run.
    Monitor().ResetRun();
    Monitor().Start();
  }

  FakeLibrary library;
  session::PackageSession package;
  VirtualTimers timers;
  RecordingView view;
  session::TerminalReader reader;
  session::TerminalReading terminal;
  LoaderState loader;
  std::unique_ptr<session::RunMonitor> monitor;
};

TEST_F(MonitorTest, FollowsPhasesPinRequestsAndProgressToASuccess) {
  // Each status is uploaded bytes, download percent, phase and status code, read one per 5 ms
  // tick. A repeated status or more bytes in the same phase adds no event, while entering download
  // at 50 % reports both the phase and the percent, and 100 % brings "installing".
  library.statuses = {{0, 0, 4, 0},     {0, 0, 4, 0},   {0, 0, 4, 128}, {0, 0, 4, 129}, {0, 0, 0, 0},
                      {512, 0, 2, 0},   {2048, 0, 2, 0}, {2048, 50, 1, 0}, {2048, 50, 1, 0}, {2048, 100, 1, 0}};
  StartRun();
  Run(5 * 10);
  const std::vector<std::string> expected = {"pin 0",    "pin 128",     "pin 129", "prepare", "upload",
                                             "download", "download 50", "download 100", "installing"};
  EXPECT_EQ(view.events, expected);
  EXPECT_EQ(view.lastUploaded, 2048u);
  EXPECT_TRUE(Monitor().run().installationStarted);

  // No progress while the terminal installs: 1 % after about 25 ticks,
  // climbing, never 100 % by itself.
  Run(5 * 3000);
  ASSERT_FALSE(view.manifestation.empty());
  EXPECT_EQ(view.manifestation.front(), 1);
  EXPECT_TRUE(std::is_sorted(view.manifestation.begin(), view.manifestation.end()));
  EXPECT_LT(view.manifestation.back(), 100);
  EXPECT_EQ(Monitor().runState(), session::RUN_STATE_RUNNING);

  // Phase 3 ends the run; the version read then finds 3.6.0 and concludes a success.
  library.statuses = {{2048, 100, 3, 0}};
  Run(5);
  EXPECT_EQ(view.ended.statusCode, 0u);
  EXPECT_EQ(view.ended.outcome, RunOutcome::Success);
  ASSERT_EQ(view.conclusions, 1);
  EXPECT_FALSE(view.conclusion.failure);
  EXPECT_EQ(view.conclusion.versionLine, "\n\n Firmware Version: V 3.6.0 ");
  EXPECT_EQ(view.conclusion.versionRow, "V 3.6.0  + Loader V 1.0.4 ");
  EXPECT_EQ(Monitor().runState(), session::RUN_STATE_IDLE);
  EXPECT_FALSE(timers.Running(session::POLL_TIMER));
}

TEST_F(MonitorTest, StatusCodesEndTheRunAsFailuresWhateverThePhase) {
  struct Case {
    Status status;
  } cases[] = {{{0, 0, 4, 22}}, {{0, 40, 1, 17}}, {{100, 0, 2, 16}}, {{0, 0, 3, 5}}};
  for (const Case& c : cases) {
    view.Clear();
    // A fresh monitor and package for each case, so no earlier run carries over.
    monitor.reset();
    UsePackage(1);
    library.statuses = {c.status};
    StartRun();
    Run(5);
    EXPECT_EQ(view.ended.statusCode, c.status.status);
    EXPECT_EQ(view.ended.outcome, RunOutcome::Failure);
    EXPECT_EQ(Monitor().run().failedStatus, c.status.status);
    ASSERT_EQ(view.conclusions, 1);
    EXPECT_TRUE(view.conclusion.failure);
  }
}

TEST_F(MonitorTest, ReadsTheVersionsAgainAfter30And60SecondsThenGivesUp) {
  library.statuses = {{0, 100, 1, 0}, {0, 100, 3, 0}};
  // Every version read fails to connect, the one entry serving all three queries.
  library.versions = {{UPG_E_CONNECT, 0, 0, 0}};
  StartRun();
  // The run ends at the second 5 ms tick, at 10 ms, and the first read fails there; the retries
  // follow 30 s and 60 s later.
  Run(10);
  EXPECT_EQ(view.events.back(), "retry 1 at 10");
  Run(30000);
  EXPECT_EQ(view.events.back(), "retry 2 at 30010");
  // One millisecond short of 60010, nothing is concluded yet.
  Run(29999);
  EXPECT_EQ(view.conclusions, 0);
  Run(1);
  ASSERT_EQ(view.conclusions, 1);
  EXPECT_TRUE(view.conclusion.gaveUp);
  EXPECT_TRUE(view.conclusion.failure);
  EXPECT_EQ(view.events.back(), "concluded failure at 60010");
  EXPECT_EQ(library.versionQueries, 3);
  EXPECT_FALSE(timers.Running(session::VERSION_RETRY_TIMER));
}

TEST_F(MonitorTest, AVersionFoundOnARetryConcludesTheSavedSuccess) {
  library.statuses = {{0, 100, 1, 0}, {0, 100, 3, 0}};
  // The first read fails, and the 30 s retry succeeds.
  library.versions = {{UPG_E_CONNECT, 0, 0, 0}, {0, kFirmware360, kLoader104, 530}};
  StartRun();
  Run(30010);
  ASSERT_EQ(view.conclusions, 1);
  EXPECT_TRUE(view.conclusion.onRetry);
  EXPECT_FALSE(view.conclusion.failure);
  EXPECT_EQ(view.conclusion.outcome, RunOutcome::Success);
  EXPECT_EQ(view.events.back(), "concluded success at 30010");
}

TEST_F(MonitorTest, AnotherFirmwareAfterTheRunIsAFailure) {
  library.statuses = {{0, 100, 3, 0}};
  // 3.5.1 after the run differs from the package's 3.6.0, which is a mismatch and a failure.
  library.versions = {{0, kDotted | 0x030501, kLoader104, 530}};
  StartRun();
  Run(5);
  ASSERT_EQ(view.conclusions, 1);
  EXPECT_TRUE(view.conclusion.mismatch);
  EXPECT_EQ(view.conclusion.outcome, RunOutcome::Failure);
  EXPECT_EQ(view.conclusion.versionLine, "\n\n Firmware Version: V 3.5.1 ");
}

TEST_F(MonitorTest, FurtherEntriesCountAsPartsWithoutAVersionComparison) {
  // With two entries the first run ends as part one of two, without the version check, and the
  // package cursor moves to the second entry.
  UsePackage(2);
  library.statuses = {{0, 100, 3, 0}};
  library.versions = {{0, kDotted | 0x030501, kLoader104, 530}};  // only the last entry is compared
  StartRun();
  Run(5);
  EXPECT_EQ(view.ended.outcome, RunOutcome::PartDone);
  EXPECT_EQ(view.ended.done, 1);
  EXPECT_EQ(view.ended.total, 2);
  EXPECT_EQ(view.ended.remainingEntries, 1);
  ASSERT_EQ(view.conclusions, 1);
  EXPECT_FALSE(view.conclusion.failure);
  EXPECT_EQ(view.conclusion.outcome, RunOutcome::PartDone);
  EXPECT_EQ(view.conclusion.versionLine, " ");
  EXPECT_EQ(package.CursorEntry(), package.Record()->entryList->next->entry);

  // The next entry's run starts from a fresh monitor and ends the package.
  library.versions = {{0, kFirmware360, kLoader104, 530}};
  library.statuses = {{0, 0, 4, 0}, {0, 100, 3, 0}};
  view.events.clear();
  StartRun();
  Run(10);
  EXPECT_EQ(view.events.front(), "pin 0");
  EXPECT_EQ(view.ended.outcome, RunOutcome::Success);
  EXPECT_EQ(view.ended.done, 2);
  EXPECT_FALSE(view.conclusion.failure);
}

TEST_F(MonitorTest, TheTerminalsReturnConcludesARunTheVersionReadMissed) {
  // The read at the end of the run fails, leaving the retry timer waiting for the 30 s read.
  library.statuses = {{0, 100, 1, 0}, {0, 100, 3, 0}};
  library.versions = {{UPG_E_CONNECT, 0, 0, 0}};
  StartRun();
  Run(10);
  ASSERT_TRUE(timers.Running(session::VERSION_RETRY_TIMER));
  library.versions = {{0, kFirmware360, kLoader104, 530}};
  // A device path carrying the terminal's id in lower case; its arrival concludes the run and
  // stops the retry timer.
  const std::string path = std::string("\\\\?\\usb#vid_0780&pid_1310#") + kCounterId + "#{a5dcbf10}";
  EXPECT_EQ(Monitor().OnDeviceChange(PXT_DEVICE_ARRIVAL, path, nullptr), session::DeviceChangeAction::RefillList);
  ASSERT_EQ(view.conclusions, 1);
  EXPECT_TRUE(view.conclusion.byArrival);
  EXPECT_FALSE(view.conclusion.failure);
  EXPECT_FALSE(timers.Running(session::VERSION_RETRY_TIMER));
  // Concluded once: a second arrival only refreshes the list.
  Monitor().OnDeviceChange(PXT_DEVICE_ARRIVAL, path, nullptr);
  EXPECT_EQ(view.conclusions, 1);
}

TEST_F(MonitorTest, DuringATransferOnlyTheTerminalsNotificationsGoToTheLibrary) {
  // Phase 0 with code 0 keeps the transfer running for the notifications below.
  library.statuses = {{0, 0, 0, 0}};
  StartRun();
  struct Case {
    const char* path;
    bool passed;
  } cases[] = {
      {"\\\\?\\usb#vid_0780&pid_1310#00A1B2C3D4E5F601#{a5dcbf10}", true},
      {"\\\\?\\usb#vid_0780&pid_1310#ffffffffffffffff#{a5dcbf10}", false},
      {"\\\\?\\usb#vid_0780&pid_df55#5&1a2b3c&0&1#{a5dcbf10}", true},
      {"\\\\?\\usb#vid_1234&pid_1310#00a1b2c3d4e5f601#{a5dcbf10}", false},
  };
  for (const Case& c : cases) {
    library.passedEvents.clear();
    EXPECT_EQ(Monitor().OnDeviceChange(PXT_DEVICE_REMOVE_COMPLETE, c.path, nullptr),
              c.passed ? session::DeviceChangeAction::PassedToLibrary : session::DeviceChangeAction::None)
        << c.path;
    EXPECT_EQ(library.passedEvents.size(), c.passed ? 1u : 0u) << c.path;
  }
}

// Whether the terminal under transfer is away follows the last notification
// about it that went to the library; others do not count, and a new run
// starts with the terminal present.
TEST_F(MonitorTest, TheTerminalIsAwayFromItsRemovalToItsNextArrival) {
  // Removing the own terminal makes it away, another id's arrival changes nothing, the pid_df55
  // arrival brings it back, its removal takes it away again, and the own arrival ends it.
  library.statuses = {{0, 0, 0, 0}};
  StartRun();
  const std::string own = "\\\\?\\usb#vid_0780&pid_1310#00A1B2C3D4E5F601#{a5dcbf10}";
  const std::string inLoader = "\\\\?\\usb#vid_0780&pid_df55#5&1a2b3c&0&1#{a5dcbf10}";
  const std::string other = "\\\\?\\usb#vid_0780&pid_1310#ffffffffffffffff#{a5dcbf10}";
  struct Step {
    std::uint32_t event;
    const std::string* path;
    bool away;
  } steps[] = {{PXT_DEVICE_REMOVE_COMPLETE, &own, true},  {PXT_DEVICE_ARRIVAL, &other, true},
               {PXT_DEVICE_ARRIVAL, &inLoader, false},       {PXT_DEVICE_REMOVE_COMPLETE, &inLoader, true},
               {PXT_DEVICE_REMOVE_COMPLETE, &other, true}, {PXT_DEVICE_ARRIVAL, &own, false}};
  EXPECT_FALSE(Monitor().terminalAway());
  for (const Step& step : steps) {
    Monitor().OnDeviceChange(step.event, *step.path, nullptr);
    EXPECT_EQ(Monitor().terminalAway(), step.away) << std::hex << step.event << " " << *step.path;
  }
  // The terminal is removed right before the restart, so the check below shows StartRun resetting
  // the flag.
  Monitor().OnDeviceChange(PXT_DEVICE_REMOVE_COMPLETE, own, nullptr);
  StartRun();
  EXPECT_FALSE(Monitor().terminalAway());
}

}  // namespace
