// What a request to stop (Ctrl-C, a termination signal, the wizard's Escape,
// close box or key on Cancel) can do to a running transfer. Only the library
// knows for sure (StopUpgrade takes a stop or refuses it, decided once against
// the terminal's acceptance); this tells from what the program sees which
// answer to expect, what to ask the user and what to say.
#pragma once

#include <cstdint>

#include "session/device_exports.h"
#include "session/run_monitor.h"

namespace session {

struct TransferSituation {
  bool running = false;            // the library accepted the start and the run has not ended
  std::uint32_t phase = 0;         // the status block's phase
  std::uint32_t downloadPercent = 0;
  bool terminalAway = false;       // the terminal's last change passed to the library was its removal
};

enum class TransferStage {
  None,              // no transfer runs: stopping ends the program at once
  BeforeAcceptance,  // the terminal asks for its PIN: a stop leaves it as it was (status 22)
  WaitingForLoader,  // it left application mode; the library waits up to 3 x 60 s for its loader
  WaitingForReturn,  // it left after its download; the library waits up to 600 s for its return
  MustFinish,        // bytes may be written to it: the library refuses a stop
};

// The running transfer as the monitor, the status block and the bus show it now.
TransferSituation CurrentTransfer(const RunMonitor& monitor, const DeviceExports& exports);

TransferStage StageOf(const TransferSituation& situation);

// A stop taken in this stage ends the run with a failure and sends nothing more.
bool StopEndsTheWait(TransferStage stage);

}  // namespace session
