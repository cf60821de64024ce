// Whether the wizard may end when it is asked to (Escape, the close box, a key
// on the focused Cancel button, a termination signal). Once the terminal has
// accepted the request to leave application mode, only the end of the run
// may end the wizard: a terminal left in the middle of its download has no
// working firmware. Before that point, stopping leaves the terminal as it was.
#pragma once

#include <cstdint>

#include "platform/ui/window.h"

namespace wizard {

struct CloseSituation {
  bool transferRunning = false;  // the transfer was started and its run has not ended
  std::uint32_t phase = 0;       // the status block's phase while it runs
  bool cancelOffered = false;    // Cancel visible and enabled
  bool finishOffered = false;    // Finish visible and enabled
};

enum class CloseDecision {
  EndNow,              // as Cancel
  AskFirst,            // a question; stopping must be confirmed
  TransferMustFinish,  // say so and go on
  EndAfterTransfer,    // end once the run has ended
};

// The terminal has (or may have) left application mode: everything after the
// PIN dialogue counts, as the status block does not tell the moments apart.
bool TransferCommitted(const CloseSituation& situation);

CloseDecision DecideClose(platform::ui::CloseRequest why, const CloseSituation& situation);

}  // namespace wizard
