#include "close_decision.h"

namespace wizard {

using platform::ui::CloseRequest;
using session::TransferStage;

CloseDecision DecideClose(CloseRequest why, const CloseSituation& situation) {
  const bool signal = why == CloseRequest::TerminationSignal;
  switch (session::StageOf(situation.transfer)) {
    case TransferStage::MustFinish:
      return signal ? CloseDecision::EndAfterTransfer : CloseDecision::TransferMustFinish;
    // Nothing has happened to the terminal yet, but the user started this
    // and must say that it ends; a signal has nobody to ask.
    case TransferStage::BeforeAcceptance:
      return signal ? CloseDecision::StopTransferAndEnd : CloseDecision::AskToStopTransfer;
    // The terminal may come back any moment: only the user's answer ends the
    // wait, and the failure is shown, as the terminal may need a replug.
    case TransferStage::WaitingForLoader:
    case TransferStage::WaitingForReturn:
      return signal ? CloseDecision::StopWaitingAndEnd : CloseDecision::AskToStopWaiting;
    case TransferStage::None:
      break;
  }
  if (signal) return CloseDecision::EndNow;
  const bool plainClose = why == CloseRequest::EscapeKey || why == CloseRequest::CloseBox;
  if (plainClose && (situation.cancelOffered || situation.finishOffered)) return CloseDecision::EndNow;
  return CloseDecision::AskFirst;
}

}  // namespace wizard
