// The bookkeeping of one upgrade run lives in the session core's run monitor;
// the dialog keeps only what its display animates.
#pragma once

#include <cstddef>
#include <string>

#include "session/check_chain.h"
#include "session/run_timers.h"

namespace wizard {

using session::POLL_PERIOD_MS;
using session::POLL_TIMER;
using session::RunValues;
using session::SPINNER_PERIOD_MS;
using session::SPINNER_TIMER;
using session::VERSION_RETRY_MS;
using session::VERSION_RETRY_TIMER;

// The spinner and the typed installation text of a running transfer.
struct SpinnerState {
  bool animating = false;  // installation text typed by the spinner timer
  std::string typewriterText;
  std::size_t typewriterIndex = 0;
  int spinnerCounter = 4;
};

}  // namespace wizard
