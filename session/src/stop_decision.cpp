#include "session/stop_decision.h"

#include "PXTDFUUpgrade.h"

namespace session {

TransferSituation CurrentTransfer(const RunMonitor& monitor, const DeviceExports& exports) {
  TransferSituation transfer;
  transfer.running = monitor.runState() == RUN_STATE_RUNNING;
  if (transfer.running && exports.getStatus != nullptr) {
    std::uint32_t uploaded = 0, status = 0;
    exports.getStatus(&uploaded, &transfer.downloadPercent, &transfer.phase, &status);
  }
  transfer.terminalAway = monitor.terminalAway();
  return transfer;
}

TransferStage StageOf(const TransferSituation& situation) {
  if (!situation.running) return TransferStage::None;
  if (situation.phase == UPG_PHASE_PIN_ENTRY) return TransferStage::BeforeAcceptance;
  if (situation.terminalAway) {
    // The terminal leaves twice: for its loader once it accepted the detach
    // (the phase is back at "prepare"), and to run its new firmware once
    // everything was sent. Gone in the middle of a transfer, it is lost, and
    // the exchange ends by itself.
    if (situation.phase == UPG_PHASE_PREPARE) return TransferStage::WaitingForLoader;
    if (situation.phase == UPG_PHASE_DOWNLOAD && situation.downloadPercent == 100) {
      return TransferStage::WaitingForReturn;
    }
  }
  return TransferStage::MustFinish;
}

bool StopEndsTheWait(TransferStage stage) {
  return stage == TransferStage::WaitingForLoader || stage == TransferStage::WaitingForReturn;
}

}  // namespace session
