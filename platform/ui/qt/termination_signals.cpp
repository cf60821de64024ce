/*
 * Turns the three termination signals into calls on the thread that owns the notifier. The
 * constructor claims the one process-wide pipe, watches its read end with a QSocketNotifier and
 * installs Handler, saving the previous dispositions; if another instance already holds the pipe
 * or pipe2 fails, the object stays inactive. Handler writes one byte per signal, and Drain later
 * reads them and calls onSignal_ for each. The destructor restores the old handlers before closing
 * the pipe.
 */
#include "termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>

namespace platform::ui {

namespace {
constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};
// Write end shared with Handler; -1 whenever no instance is active.
std::atomic<int> writeEnd{-1};
}  // namespace

void TerminationSignals::Handler(int signalNumber) {
  const int fd = writeEnd.load();
  if (fd < 0) return;
  // The interrupted code may still read errno, so write must not change it.
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signalNumber);
  // The pipe is non-blocking, so when it is full the byte is dropped instead of stalling the
  // handler.
  [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
  errno = saved;
}

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
  if (writeEnd.load() >= 0 || ::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  writeEnd.store(fds_[1]);
  notifier_ = new QSocketNotifier(fds_[0], QSocketNotifier::Read);
  QObject::connect(notifier_, &QSocketNotifier::activated, [this] { Drain(); });
  struct sigaction action = {};
  action.sa_handler = &TerminationSignals::Handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &previous_[i]);
}

TerminationSignals::~TerminationSignals() {
  if (notifier_ == nullptr) return;
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
  // Cleared only after the old handlers are back, so Handler never writes to a closed descriptor.
  writeEnd.store(-1);
  delete notifier_;
  ::close(fds_[0]);
  ::close(fds_[1]);
}

void TerminationSignals::Drain() {
  unsigned char numbers[16];
  ssize_t n;
  // Loops until read fails with EAGAIN on the empty non-blocking pipe, so a burst of signals is
  // drained in one activation.
  while ((n = ::read(fds_[0], numbers, sizeof numbers)) > 0) {
    for (ssize_t i = 0; i < n; ++i) onSignal_(numbers[i]);
  }
}

}  // namespace platform::ui
