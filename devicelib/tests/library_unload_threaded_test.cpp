// A program that ends while the library's threads still run: the library's
// unload stops a transfer that can still be stopped, ends and joins its
// threads before the statics they use go, so the program can simply return
// (or call exit) at any moment of a transfer it may leave.
//
// Each case runs in a child process that starts a transfer, waits for a
// moment of it and calls exit(). A handler registered before the transfer
// runs after the library's unload and says whether a library thread still
// runs then and what the status block holds; the child must also end without
// a sanitizer report (its exit status would not be 0).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "transfer_sim_fixture.h"

namespace pxt::test {
namespace {

void ReportAtExit() {
  const bool ended = WaitForLibraryThreads(std::chrono::milliseconds(0));
  const StatusBlock status = ReadStatus();
  std::fprintf(stderr, "at exit: %s, status %u\n", ended ? "no library thread runs" : "library threads still run",
               status.statusCode);
}

struct EndCase {
  const char* name;
  std::function<void(sim::TerminalConfig&)> terminal;
  // The program ends once this holds for the status block and the terminal's presence.
  std::function<bool(const StatusBlock&, bool present)> moment;
  const char* verdict;
};

class LibraryUnload : public SimulatedTransfer {
 protected:
  // The simulated terminals stand in for hardware outside the program: they
  // go after the library's unload, before the statics they use.
  static void StopSimulatorAtExit() {
    if (running_ != nullptr) running_->StopBus();
  }

  void EndProgramAt(const EndCase& c) {
    // Handlers run in reverse: the library's unload (registered with its
    // first thread), the simulator's end, the report.
    std::atexit(&ReportAtExit);
    running_ = this;
    std::atexit(&StopSimulatorAtExit);
    sim::TerminalConfig terminal = DriverTerminal();
    c.terminal(terminal);
    Load(terminal);
    if (Start(FirmwareImage(4000)) != 0) std::exit(3);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!c.moment(ReadStatus(), Present()) && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::exit(0);
  }

  bool Present() {
    bool present = true;
    Inspect([&](const sim::Terminal& t) { present = t.CurrentPresence().present; });
    return present;
  }

  static inline LibraryUnload* running_ = nullptr;
};

TEST_F(LibraryUnload, AProgramThatEndsDuringATransferItMayLeaveEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const EndCase cases[] = {
      // The terminal would ask for minutes: the unload stops the dialogue.
      {"in the PIN dialogue",
       [](sim::TerminalConfig& t) {
         t.bcdDevice = 0x0203;  // asks for the administrator PIN
         t.detachAnswers = {0x6941};
       },
       [](const StatusBlock& s, bool) { return s.phase == UPG_PHASE_PIN_ENTRY; }, "no library thread runs, status 22"},
      // The library would wait 3 x 60 s for the loader: the unload ends the wait.
      {"waiting for a loader that never appears", [](sim::TerminalConfig& t) { t.faults.neverReturns = true; },
       [](const StatusBlock&, bool present) { return !present; }, "no library thread runs, status 17"},
      {"the moment the run is published as done", [](sim::TerminalConfig&) {},
       [](const StatusBlock& s, bool) { return s.phase == UPG_PHASE_DONE; }, "no library thread runs, status 0"},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(EndProgramAt(c), ::testing::ExitedWithCode(0), c.verdict);
  }
}

}  // namespace
}  // namespace pxt::test
