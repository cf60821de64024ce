#include "close_decision.h"

#include "PXTDFUUpgrade.h"

namespace wizard {

using platform::ui::CloseRequest;

bool TransferCommitted(const CloseSituation& situation) {
  return situation.transferRunning && situation.phase != UPG_PHASE_PIN_ENTRY;
}

CloseDecision DecideClose(CloseRequest why, const CloseSituation& situation) {
  const bool signal = why == CloseRequest::TerminationSignal;
  if (TransferCommitted(situation)) return signal ? CloseDecision::EndAfterTransfer : CloseDecision::TransferMustFinish;
  if (signal) return CloseDecision::EndNow;
  // The terminal still waits for its PIN: nothing has happened to it yet,
  // but the user started this and must say that it ends.
  if (situation.transferRunning) return CloseDecision::AskFirst;
  const bool plainClose = why == CloseRequest::EscapeKey || why == CloseRequest::CloseBox;
  if (plainClose && (situation.cancelOffered || situation.finishOffered)) return CloseDecision::EndNow;
  return CloseDecision::AskFirst;
}

}  // namespace wizard
