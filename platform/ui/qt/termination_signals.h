// SIGTERM, SIGINT and SIGHUP turned into calls on the window's thread: the
// handler only writes the signal number into a pipe that the event loop
// watches. One instance at a time; the previous handlers come back with its end.
#pragma once

#include <signal.h>

#include <functional>

class QSocketNotifier;

namespace platform::ui {

class TerminationSignals {
 public:
  explicit TerminationSignals(std::function<void(int signalNumber)> onSignal);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  bool Active() const { return notifier_ != nullptr; }

 private:
  static void Handler(int signalNumber);
  void Drain();

  std::function<void(int)> onSignal_;
  int fds_[2] = {-1, -1};
  QSocketNotifier* notifier_ = nullptr;
  struct sigaction previous_[3] = {};
};

}  // namespace platform::ui
