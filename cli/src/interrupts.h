// Ctrl-C, SIGTERM and SIGHUP. A signal only counts up; the run's loop acts on
// it: before a transfer it stops the program; during one, while the terminal
// asks for its PIN or has left and is waited for, it asks the library to stop
// (which refuses once bytes may be written). Otherwise the transfer finishes
// first. While the library waits for a terminal that has left, the program
// says what it waits for.
#pragma once

#include "session/device_exports.h"
#include "session/stop_decision.h"

namespace cli {

// Installed once, before any command runs.
void InstallStopSignals();
bool StopRequested();

class Interrupts {
 public:
  explicit Interrupts(const session::DeviceExports& exports) : exports_(exports) {}

  // A new entry's transfer: signals from before it were handled already.
  void BeginRun();
  // The loop's idle step, with the transfer as the program sees it now.
  void OnIdle(const session::TransferSituation& transfer);
  // The library took a stop in this run: its failure was asked for.
  bool stopTaken() const { return stopTaken_; }

 private:
  void Tell(const char* text) const;
  void TellMustFinish();

  const session::DeviceExports& exports_;
  session::TransferStage lastStage_ = session::TransferStage::None;
  int signalsHandled_ = 0;
  bool stopPending_ = false;  // asked for, not yet taken by the library
  bool toldMustFinish_ = false;
  bool stopTaken_ = false;
};

}  // namespace cli
