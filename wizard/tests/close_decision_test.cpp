// The closing policy without a window: what each request does in each stage
// of a transfer, and without one.
#include <gtest/gtest.h>

#include "close_decision.h"
#include "PXTDFUUpgrade.h"

namespace wizard {
namespace {

using platform::ui::CloseRequest;

struct Case {
  const char* situation;
  CloseSituation close;
  CloseDecision byUser;    // Escape and the close box
  CloseDecision bySignal;  // SIGTERM, SIGINT, SIGHUP
};

CloseSituation Running(std::uint32_t phase, std::uint32_t percent, bool away) {
  CloseSituation s;
  s.transfer = {true, phase, percent, away};
  return s;
}

TEST(CloseDecisionPolicy, EachStageOfATransferAndTheIdleWizard) {
  CloseSituation cancelOffered;
  cancelOffered.cancelOffered = true;
  const Case cases[] = {
      {"PIN dialogue", Running(UPG_PHASE_PIN_ENTRY, 0, false), CloseDecision::AskToStopTransfer,
       CloseDecision::StopTransferAndEnd},
      // A removal during the PIN dialogue is the library's to report (17).
      {"PIN dialogue, terminal gone", Running(UPG_PHASE_PIN_ENTRY, 0, true), CloseDecision::AskToStopTransfer,
       CloseDecision::StopTransferAndEnd},
      {"accepted, terminal still there", Running(UPG_PHASE_PREPARE, 0, false), CloseDecision::TransferMustFinish,
       CloseDecision::EndAfterTransfer},
      {"waiting for the loader", Running(UPG_PHASE_PREPARE, 0, true), CloseDecision::AskToStopWaiting,
       CloseDecision::StopWaitingAndEnd},
      {"backup", Running(UPG_PHASE_UPLOAD, 0, false), CloseDecision::TransferMustFinish,
       CloseDecision::EndAfterTransfer},
      {"download", Running(UPG_PHASE_DOWNLOAD, 57, false), CloseDecision::TransferMustFinish,
       CloseDecision::EndAfterTransfer},
      // Gone in the middle of the download: the exchange ends by itself.
      {"download, terminal gone", Running(UPG_PHASE_DOWNLOAD, 57, true), CloseDecision::TransferMustFinish,
       CloseDecision::EndAfterTransfer},
      {"manifestation", Running(UPG_PHASE_DOWNLOAD, 100, false), CloseDecision::TransferMustFinish,
       CloseDecision::EndAfterTransfer},
      {"waiting for the return", Running(UPG_PHASE_DOWNLOAD, 100, true), CloseDecision::AskToStopWaiting,
       CloseDecision::StopWaitingAndEnd},
      {"no transfer, Cancel offered", cancelOffered, CloseDecision::EndNow, CloseDecision::EndNow},
      {"no transfer, Cancel disabled", CloseSituation{}, CloseDecision::AskFirst, CloseDecision::EndNow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    EXPECT_EQ(DecideClose(CloseRequest::EscapeKey, c.close), c.byUser);
    EXPECT_EQ(DecideClose(CloseRequest::CloseBox, c.close), c.byUser);
    EXPECT_EQ(DecideClose(CloseRequest::TerminationSignal, c.close), c.bySignal);
  }
  // A key on the focused Cancel always asks when nothing runs.
  EXPECT_EQ(DecideClose(CloseRequest::KeyOnCancel, cancelOffered), CloseDecision::AskFirst);
}

}  // namespace
}  // namespace wizard
