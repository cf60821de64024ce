// What a Ctrl-C does at each moment of a transfer, with a stand-in for the
// library's stop that takes or refuses as scripted, and signals raised in
// the test process itself.
#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <vector>

#include "PXTDFUUpgrade.h"
#include "interrupts.h"

namespace cli {
namespace {

using session::TransferSituation;

// The library's answers in turn (the last one repeats) and how often it was asked.
std::deque<std::uint32_t> answers;
int asked = 0;

std::uint32_t ScriptedStop() {
  ++asked;
  const std::uint32_t answer = answers.front();
  if (answers.size() > 1) answers.pop_front();
  return answer;
}

constexpr TransferSituation kPin{true, UPG_PHASE_PIN_ENTRY, 0, false};
constexpr TransferSituation kLeaving{true, UPG_PHASE_PREPARE, 0, false};
constexpr TransferSituation kForLoader{true, UPG_PHASE_PREPARE, 0, true};
constexpr TransferSituation kDownload{true, UPG_PHASE_DOWNLOAD, 40, false};
constexpr TransferSituation kForReturn{true, UPG_PHASE_DOWNLOAD, 100, true};

struct Step {
  TransferSituation transfer;
  bool signal;  // a Ctrl-C before this idle step
};

struct Case {
  const char* name;
  std::vector<std::uint32_t> answers;
  std::vector<Step> steps;
  int asked;
  bool taken;
};

TEST(Interrupts, TheLibraryIsAskedOnlyWhereAStopLeavesNothingHalfWritten) {
  InstallStopSignals();
  session::DeviceExports exports;
  exports.stopUpgrade = &ScriptedStop;
  const std::uint32_t refused = UPG_E_STOP_REFUSED;
  const Case cases[] = {
      {"PIN dialogue", {0}, {{kPin, true}, {kPin, false}}, 1, true},
      {"PIN entered as the signal came", {refused}, {{kPin, true}, {kLeaving, false}, {kDownload, false}}, 1, false},
      {"terminal still leaving, then at the download", {0}, {{kLeaving, true}, {kDownload, false}}, 0, false},
      {"download", {0}, {{kDownload, true}, {kDownload, false}}, 0, false},
      // The signal during the download does not end the later wait; a new one does.
      {"download, then the wait for the return", {0},
       {{kDownload, true}, {kForReturn, false}, {kForReturn, false}, {kForReturn, true}}, 1, true},
      // The library was still finishing with the leaving terminal: asked again.
      {"wait for the loader, library a moment late", {refused, refused, 0},
       {{kForLoader, true}, {kForLoader, false}, {kForLoader, false}, {kForLoader, false}}, 3, true},
      // The loader arrived: the exchange goes on and must finish.
      {"wait for the loader, loader arrives", {refused},
       {{kForLoader, true}, {kForLoader, false}, {kDownload, false}, {kDownload, false}}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers.assign(c.answers.begin(), c.answers.end());
    asked = 0;
    Interrupts interrupts(exports);
    interrupts.BeginRun();
    for (const Step& step : c.steps) {
      if (step.signal) {
        ASSERT_EQ(std::raise(SIGINT), 0);
      }
      interrupts.OnIdle(step.transfer);
    }
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(interrupts.stopTaken(), c.taken);
  }
}

}  // namespace
}  // namespace cli
