// The fault campaign: hundreds of transfers against simulated terminals whose
// behaviour and faults are drawn at random from every switch of the simulator,
// on a virtual clock, so that budgets of minutes pass at once. Each outcome is
// held against the simulator's own record: success only when the terminal
// runs the new image and reports its version, a backup either complete with a
// valid suffix or reported as failed, and every run ends.
//
// Seeded: VOXA_CAMPAIGN_SEED picks the first seed (default fixed, so CI is
// repeatable), VOXA_CAMPAIGN_RUNS the number of runs; a failing run names its
// seed, which alone reproduces it (VOXA_CAMPAIGN_SEED=<seed> VOXA_CAMPAIGN_RUNS=1).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "dfu_state_machine.h"
#include "transfer_virtual_time_fixture.h"

namespace pxt::test {
namespace {

constexpr std::uint16_t kNewVersion = 0x0321;
constexpr std::uint16_t kOldVersion = 0x0202;

// A will-detach terminal whose manifestation failed stays on the bus in
// dfuERROR; the wait for its return ends as soon as it says so, and the final
// lookup must find it, even though the watch thread may still hold its handle
// at that moment.
TEST_F(VirtualTimeTransfer, FinalLookupWaitsForTheWatchToLetGo) {
  auto terminal = DriverTerminal();
  terminal.dfu.attributes = DFU_ATTR_CAN_DNLOAD | DFU_ATTR_WILL_DETACH;
  terminal.faults.manifestationError = DFU_STATUS_ERR_FIRMWARE;
  for (int run = 0; run < 5; ++run) {  // a race: give it a few chances to show
    SCOPED_TRACE(run);
    LoadVirtual(terminal);
    const std::uint64_t started = clock_.NowMs();
    ASSERT_EQ(StartVirtual(FirmwareImage(640), nullptr), 0u);
    EXPECT_EQ(Finish(), (StatusBlock{0, 100, UPG_PHASE_DONE, DFU_STATUS_ERR_FIRMWARE}));
    EXPECT_LT(clock_.NowMs() - started, kReturnWaitMs);
  }
}

// ---- The campaign ---------------------------------------------------------

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

struct CampaignRun {
  sim::TerminalConfig terminal;
  std::vector<std::uint8_t> image;
  bool backup = false;
  bool faultFree = true;
  std::string description;
};

class RunDrawer {
 public:
  explicit RunDrawer(std::uint64_t seed) : rng_(seed) {}

  CampaignRun Draw() {
    CampaignRun r;
    sim::TerminalConfig& t = r.terminal;
    t = DriverTerminal();
    t.dfu.transferSize = Pick<std::uint16_t>({64, 100, 256, 1024, 2048, 4096});
    t.dfu.attributes = DFU_ATTR_CAN_DNLOAD;
    if (Chance(80)) t.dfu.attributes |= DFU_ATTR_CAN_UPLOAD;
    if (Chance(50)) t.dfu.attributes |= DFU_ATTR_MANIFEST_TOLERANT;
    if (Chance(50)) t.dfu.attributes |= DFU_ATTR_WILL_DETACH;
    t.dfu.pollTimeout = Pick<std::uint32_t>({0, 1, 5, 50});
    t.dfu.manifestPollTimeout = Pick<std::uint32_t>({0, 2, 100, 5000, 90000});
    // No USB device is back on the bus in less than a few milliseconds.
    t.dfu.reenumerationDelay = Pick<std::uint32_t>({10, 500, 3000});
    t.dfu.detachTimeout = Pick<std::uint16_t>({100, 1000, 5000});
    t.dfu.driverInfo = Pick<std::uint8_t>({1, 2});
    t.image = WithoutSuffix(FirmwareImage(Pick<std::size_t>({40, 640, 2048, 4000}), kOldVersion));
    r.image = FirmwareImage(Pick<std::size_t>({1, 63, 64, 640, 5000, 12000}), kNewVersion);
    r.backup = (t.dfu.attributes & DFU_ATTR_CAN_UPLOAD) && Chance(50);
    Note(r, "size " + std::to_string(t.dfu.transferSize) + ", attributes " + std::to_string(t.dfu.attributes) +
                ", image " + std::to_string(r.image.size()) + (r.backup ? ", backup" : ""));

    // Harmless variations of behaviour, any number of them.
    if (Chance(20)) Vary(r, "strictUploadStates", [](sim::TerminalConfig& c) { c.dfu.strictUploadStates = true; });
    if (Chance(20)) Vary(r, "manifestsAtOnce", [](sim::TerminalConfig& c) { c.dfu.manifestsAtOnce = true; });
    if (Chance(20)) Vary(r, "appResetReenumerates", [](sim::TerminalConfig& c) { c.dfu.appResetReenumerates = true; });
    if (Chance(15)) Vary(r, "silent detach", [](sim::TerminalConfig& c) { c.detachAnswers = {sim::kSilentDetach}; });
    if (Chance(15)) {
      Vary(r, "PIN dialogue", [](sim::TerminalConfig& c) {
        c.bcdDevice = 0x0203;
        c.detachAnswers = {0x6941, 0x63C2, 0x6400, 0x9000};
      });
    }
    if (Chance(50)) Fault(r);
    return r;
  }

 private:
  template <typename T>
  T Pick(std::initializer_list<T> values) {
    std::uniform_int_distribution<std::size_t> d(0, values.size() - 1);
    return *(values.begin() + d(rng_));
  }
  bool Chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; }
  std::uint32_t Upto(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n)(rng_); }

  static void Note(CampaignRun& r, const std::string& text) { r.description += (r.description.empty() ? "" : "; ") + text; }
  template <typename F>
  static void Vary(CampaignRun& r, const std::string& name, F change) {
    change(r.terminal);
    Note(r, name);
  }

  void Fault(CampaignRun& r) {
    r.faultFree = false;
    sim::TerminalConfig& t = r.terminal;
    sim::Faults& f = t.faults;
    switch (Upto(16)) {
      case 0:
        f.errorAtBlock = sim::DownloadError{Upto(4), static_cast<std::uint8_t>(1 + Upto(14))};
        return Note(r, "errorAtBlock " + std::to_string(f.errorAtBlock->block));
      case 1:
        // Not 0: a budget of 3,600,000 polls of 1 ms is correct but takes minutes here.
        f.stuckBusy = sim::StuckBusy{Upto(3), Pick<std::uint32_t>({1000, 900000})};
        return Note(r, "stuckBusy poll " + std::to_string(f.stuckBusy->pollTimeout));
      case 2: f.removeAtBlock = Upto(5); return Note(r, "removeAtBlock " + std::to_string(*f.removeAtBlock));
      case 3: f.removeDuringManifestation = true; return Note(r, "removeDuringManifestation");
      case 4:
        f.startState = Pick<std::uint8_t>({DFU_STATE_DNLOAD_IDLE, DFU_STATE_UPLOAD_IDLE, DFU_STATE_ERROR,
                                            DFU_STATE_DNLOAD_SYNC, DFU_STATE_MANIFEST_SYNC});
        f.startStatus = *f.startState == DFU_STATE_ERROR ? DFU_STATUS_ERR_UNKNOWN : 0;
        return Note(r, "startState " + std::to_string(*f.startState));
      case 5: f.refuseDetach = true; return Note(r, "refuseDetach");
      case 6: f.neverReturns = true; return Note(r, "neverReturns");
      case 7:
        f.dfuAfterManifestation = Pick<std::uint8_t>({0, DFU_STATUS_ERR_FIRMWARE});
        return Note(r, "dfuAfterManifestation " + std::to_string(*f.dfuAfterManifestation));
      case 8:
        f.manifestationError = Pick<std::uint8_t>({DFU_STATUS_ERR_VERIFY, DFU_STATUS_ERR_FIRMWARE});
        return Note(r, "manifestationError " + std::to_string(*f.manifestationError));
      case 9:
      case 10: {
        const sim::FailedRequest failure{
            Pick<std::string>({"GETSTATE", "GETSTATUS", "DETACH", "BUS_RESET", "DNLOAD", "UPLOAD", "CLRSTATUS",
                               "ABORT"}),
            Upto(3), Pick<std::uint32_t>({17, 21, 23, 27, 31, 1167})};
        f.failRequests = {failure};
        return Note(r, "failRequest " + failure.request + " #" + std::to_string(failure.at) + " error " +
                           std::to_string(failure.error));
      }
      case 11:
        f.removeAtUploadBlock = Upto(3);
        MakeBackupRun(r);
        return Note(r, "removeAtUploadBlock " + std::to_string(*f.removeAtUploadBlock));
      case 12:
        // Sixteen megabytes per such run: kept rare.
        if (Chance(25)) {
          f.uploadNeverShort = true;
          t.dfu.transferSize = 4096;
          MakeBackupRun(r);
          return Note(r, "uploadNeverShort");
        }
        f.zeroBytes = {Pick<std::string>({"GETSTATE", "GETSTATUS", "UPLOAD", "GET_INFO"})};
        return Note(r, "zeroBytes " + f.zeroBytes.front());
      case 13:
        t.detachAnswers = {Pick<std::uint16_t>({0x6900, 0x6300, 0x6401, 0x6405, 0x6415, sim::kNoAnswer})};
        return Note(r, "detach answer " + std::to_string(t.detachAnswers.front()));
      case 14: t.dfu.keepsSerial = false; return Note(r, "no serial in DFU mode");
      case 15:
        t.image.resize(Pick<std::size_t>({100, 300}));  // too short to hold a version word
        MakeBackupRun(r);
        return Note(r, "short current image");
      default: r.faultFree = true; return;
    }
  }

  static void MakeBackupRun(CampaignRun& r) {
    r.terminal.dfu.attributes |= DFU_ATTR_CAN_UPLOAD;
    r.backup = true;
  }

  std::mt19937_64 rng_;
};

TEST_F(VirtualTimeTransfer, FaultCampaign) {
  const std::uint64_t firstSeed = EnvNumber("VOXA_CAMPAIGN_SEED", 20261215);
  const std::uint64_t runs = EnvNumber("VOXA_CAMPAIGN_RUNS", 400);
  std::map<std::string, int> outcomes;  // printed at the end: what the campaign went through
  for (std::uint64_t i = 0; i < runs; ++i) {
    const std::uint64_t seed = firstSeed + i;
    CampaignRun run = RunDrawer(seed).Draw();
    std::ostringstream label;
    label << "seed " << seed << ": " << run.description;
    SCOPED_TRACE(label.str());

    LoadVirtual(run.terminal);
    const auto original = CurrentFirmware();
    const auto backup = Path("run" + std::to_string(i) + ".bak");
    const std::uint32_t started = StartVirtual(run.image, run.backup ? &backup : nullptr);
    if (started != 0) {
      ++outcomes["start refused " + std::to_string(started)];
      // Only terminals that cannot take the transfer refuse it at the start.
      EXPECT_FALSE(run.faultFree) << "start refused with " << started;
      continue;
    }
    ASSERT_TRUE(WaitForLibraryThreads(std::chrono::seconds(60))) << "the run did not end";
    const StatusBlock end = ReadStatus();
    ++outcomes["phase " + std::to_string(end.phase) + " status " + std::to_string(end.statusCode)];
    const bool success = end.statusCode == UPG_ST_OK || end.statusCode == UPG_ST_HINT_IDLE_SCREEN ||
                         end.statusCode == UPG_ST_HINT_WRONG_PIN;
    if (run.faultFree) {
      EXPECT_TRUE(success) << end;
    }

    Inspect([&](const sim::Terminal& t) {
      EXPECT_EQ(t.PacingViolations(), 0u);
      if (!success) return;
      EXPECT_EQ(end.phase, static_cast<std::uint32_t>(UPG_PHASE_DONE)) << end;
      EXPECT_EQ(end.downloadPercent, 100u);
      EXPECT_TRUE(t.CurrentPresence().present);
      EXPECT_EQ(t.CurrentPresence().mode, sim::Mode::Application);
      EXPECT_EQ(t.CurrentImage(), WithoutSuffix(run.image)) << "status " << end.statusCode
                                                            << " for an image the terminal does not run";
    });
    if (success && run.image.size() >= 16 + 228) {
      std::uint32_t firmware = 0, loader = 0;
      std::int32_t type = 0;
      std::uint16_t terminalNumber = 0;
      char manufacturerData[512] = {};
      EXPECT_EQ(GetwBCDDeviceFWVersion(kSimSerial, 16, &firmware, &loader, &type, &terminalNumber, manufacturerData),
                0u);
      EXPECT_EQ(firmware, kNewVersion);
    }
    if (run.backup) {
      const auto saved = ReadFile(backup);
      ImageSuffix suffix;
      const bool complete = saved.size() >= kDfuSuffixLength &&
                            !CheckImageSuffix(saved.data(), static_cast<std::uint32_t>(saved.size()), &suffix);
      if (complete) {
        EXPECT_EQ(WithoutSuffix(saved), original) << "a backup with a valid suffix but other data";
      } else {
        EXPECT_FALSE(success) << "a transfer reported as done with an incomplete backup";
      }
      if (success) {
        EXPECT_TRUE(complete);
      }
    }
    if (HasFailure()) {
      // One reported seed is enough; its requests tell the story.
      Inspect([this](const sim::Terminal& t) {
        std::printf("  now %llu: %s\n", static_cast<unsigned long long>(clock_.NowMs()), t.StateJson().substr(0, 400).c_str());
        for (const auto& r : t.Requests()) std::printf("  %llu %s\n", static_cast<unsigned long long>(r.atMs), r.text.c_str());
      });
      break;
    }
  }
  std::ostringstream tally;
  for (const auto& [outcome, count] : outcomes) tally << "  " << outcome << ": " << count << "\n";
  std::printf("campaign outcomes from seed %llu:\n%s", static_cast<unsigned long long>(firstSeed), tally.str().c_str());
}

}  // namespace
}  // namespace pxt::test
