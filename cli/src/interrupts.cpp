#include "interrupts.h"

#include <signal.h>

#include <cstdio>
#include <initializer_list>

namespace cli {

namespace {

using session::TransferStage;

volatile sig_atomic_t stopSignals = 0;

extern "C" void OnStopSignal(int) { stopSignals = stopSignals + 1; }

const char* WaitText(TransferStage stage) {
  return stage == TransferStage::WaitingForLoader
             ? "the terminal left application mode; waiting up to 3 minutes for it to appear in its loader "
               "(Ctrl-C stops waiting)"
             : "the terminal restarts with its new firmware; waiting up to 10 minutes for it to come back "
               "(Ctrl-C stops waiting)";
}

const char* StoppedText(TransferStage stage) {
  return stage == TransferStage::BeforeAcceptance
             ? "stopped before the terminal accepted: it stays in application mode with its present firmware"
             : "stopped waiting for the terminal: the upgrade counts as failed; plug the terminal in again and "
               "check its firmware with 'voxa-upgrade list'";
}

}  // namespace

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
  // A closed terminal or pipe must not end the program in the middle of a transfer.
  signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() { return stopSignals != 0; }

void Interrupts::BeginRun() {
  lastStage_ = TransferStage::None;
  signalsHandled_ = stopSignals;
  stopPending_ = false;
  toldMustFinish_ = false;
  stopTaken_ = false;
}

void Interrupts::OnIdle(const session::TransferSituation& transfer) {
  const TransferStage stage = session::StageOf(transfer);
  const bool stageChanged = stage != lastStage_;
  if (stageChanged) {
    lastStage_ = stage;
    if (session::StopEndsTheWait(stage)) Tell(WaitText(stage));
  }
  if (stage == TransferStage::None || stopTaken_) return;  // without a transfer the loop ends
  // A stop asked while the terminal was seen gone stands as long as it stays
  // gone: the library may have been a moment from its wait (it refuses while
  // it still talks to the leaving terminal), and it learns of the terminal's
  // return only through this program.
  if (stopPending_ && stageChanged) {
    stopPending_ = false;
    TellMustFinish();
  }
  const int signals = stopSignals;
  if (signals != signalsHandled_) {
    signalsHandled_ = signals;
    // Only while the terminal asks for its PIN or is seen gone; a signal
    // during the download does not count for a later wait: only a new one
    // ends that.
    if (stage == TransferStage::BeforeAcceptance || session::StopEndsTheWait(stage)) {
      stopPending_ = true;
    } else {
      TellMustFinish();
    }
  }
  if (!stopPending_) return;
  if (exports_.stopUpgrade != nullptr && exports_.stopUpgrade() == 0) {
    stopPending_ = false;
    stopTaken_ = true;
    Tell(StoppedText(stage));
  } else if (!session::StopEndsTheWait(stage)) {
    stopPending_ = false;  // the terminal accepted a moment ago
    TellMustFinish();
  }
}

void Interrupts::TellMustFinish() {
  if (toldMustFinish_) return;
  toldMustFinish_ = true;
  Tell("a transfer is under way and must finish: stopping now would leave the terminal without working firmware. "
       "Waiting for it to end; the program then stops.");
}

void Interrupts::Tell(const char* text) const {
  // Standard error: standard output may be the JSON document.
  std::fprintf(stderr, "\nvoxa-upgrade: %s\n", text);
  std::fflush(stderr);
}

}  // namespace cli
