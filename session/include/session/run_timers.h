// The timers a run is followed with, behind a small interface: the wizard
// puts them on its window, voxa-upgrade on its own loop, tests on virtual time.
#pragma once

namespace session {

inline constexpr int POLL_TIMER = 1;
inline constexpr int SPINNER_TIMER = 2;
inline constexpr int VERSION_RETRY_TIMER = 3;
inline constexpr int POLL_PERIOD_MS = 5;
inline constexpr int SPINNER_PERIOD_MS = 250;
inline constexpr int VERSION_RETRY_MS = 30000;

class RunTimers {
 public:
  virtual ~RunTimers() = default;
  // Starts (or restarts) a periodic timer; its ticks go to the monitor's OnTimer.
  virtual void StartTimer(int timerId, int periodMs) = 0;
  virtual void StopTimer(int timerId) = 0;
};

}  // namespace session
