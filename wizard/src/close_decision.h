// Whether the wizard may end when it is asked to (Escape, the close box, a key
// on the focused Cancel button, a termination signal). While the terminal
// asks for its PIN, stopping leaves it as it was; while the library only waits
// for a terminal that has left, stopping ends that wait with a failure. Once
// bytes may be written to the terminal, only the end of the run may end the
// wizard: a terminal left in the middle of its download has no working
// firmware. The library has the last word on every stop (it refuses one that
// comes after the terminal accepted); the wizard then says the transfer must
// finish.
#pragma once

#include <cstdint>

#include "platform/ui/window.h"
#include "session/stop_decision.h"

namespace wizard {

struct CloseSituation {
  session::TransferSituation transfer;  // the running transfer as the status block and the bus show it
  bool cancelOffered = false;           // Cancel visible and enabled
  bool finishOffered = false;           // Finish visible and enabled
};

enum class CloseDecision {
  EndNow,              // as Cancel
  AskFirst,            // a question; stopping must be confirmed
  AskToStopTransfer,   // PIN dialogue: a question; Yes stops the transfer and ends the wizard
  AskToStopWaiting,    // terminal gone: a question; Yes ends the wait, the run fails and is shown
  StopTransferAndEnd,  // stop the transfer and end at once
  StopWaitingAndEnd,   // end the wait, then end once the run's failure has been shown
  TransferMustFinish,  // say so and go on
  EndAfterTransfer,    // end once the run has ended
};

CloseDecision DecideClose(platform::ui::CloseRequest why, const CloseSituation& situation);

}  // namespace wizard
