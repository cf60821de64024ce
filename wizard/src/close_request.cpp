// The wizard asked to close by something other than its Cancel button, and the
// transfer that must not be cut short: Escape, the close box, a key on the
// focused Cancel button and termination signals, and the system kept awake
// while a transfer runs.
#include "builtin_messages.h"
#include "close_decision.h"
#include "control_ids.h"
#include "run_texts.h"
#include "upgrade_dialog.h"

namespace wizard {

namespace {

using platform::ui::MessageBoxSpec;

// Shown by ShowTransferMustFinish whenever a stop is not allowed or is refused.
constexpr LocalizedText kMustFinish = {
    "The terminal is receiving its firmware. The wizard closes only when the transfer has ended: an interrupted "
    "transfer leaves the terminal without working firmware.",
    "Die Firmware wird gerade zum Terminal übertragen. Der Assistent wird erst nach dem Ende der Übertragung "
    "geschlossen: Eine unterbrochene Übertragung hinterlässt das Terminal ohne lauffähige Firmware.",
    "Le firmware est en cours de transfert vers le terminal. L'assistant ne se ferme qu'à la fin du transfert : un "
    "transfert interrompu laisse le terminal sans firmware opérationnel."};

// Asked for AskFirst and, during the PIN dialogue, for AskToStopTransfer.
constexpr LocalizedText kStopQuestion = {
    "Stop the firmware upgrade?\n\nNo firmware is being transferred to the terminal at the moment: it stays in "
    "application mode with the firmware it runs now.",
    "Möchten Sie das Firmware-Upgrade abbrechen?\n\nZurzeit wird keine Firmware zum Terminal übertragen: Es bleibt "
    "mit seiner jetzigen Firmware im Anwendungsmodus.",
    "Voulez-vous arrêter la mise à jour du firmware ?\n\nAucun firmware n'est transféré vers le terminal en ce "
    "moment : il reste en mode application avec son firmware actuel."};

constexpr LocalizedText kStopWaitingQuestion = {
    "Stop waiting for the terminal?\n\nThe terminal has left the USB bus and has not come back yet. If you stop "
    "waiting, the upgrade counts as failed: plug the terminal in again and check its firmware.",
    "Nicht mehr auf das Terminal warten?\n\nDas Terminal hat den USB-Bus verlassen und ist noch nicht "
    "zurückgekehrt. Wenn Sie nicht weiter warten, gilt das Upgrade als fehlgeschlagen: Schließen Sie das Terminal "
    "erneut an und prüfen Sie seine Firmware.",
    "Arrêter d'attendre le terminal ?\n\nLe terminal a quitté le bus USB et n'est pas encore revenu. Si vous "
    "arrêtez d'attendre, la mise à jour est considérée comme échouée : rebranchez le terminal et vérifiez son "
    "firmware."};

// Passed to KeepSystemAwake as the reason while a transfer runs.
constexpr LocalizedText kAwakeReason = {"A firmware transfer to a card terminal is running",
                                        "Eine Firmware-Übertragung zu einem Kartenterminal läuft",
                                        "Un transfert de firmware vers un lecteur de cartes est en cours"};

}  // namespace

Language CPXTUpgradeDlg::TextLanguage() const { return LanguageOfOffset(languageOffset_); }

std::vector<int> CPXTUpgradeDlg::ReturnKeyButtons() const { return {IDC_FINISH, IDC_NEXT}; }

// Cancel and Finish count as offered only when visible and enabled; only then does DecideClose let
// Escape or the close box end the wizard at once.
CloseSituation CPXTUpgradeDlg::CurrentCloseSituation() const {
  CloseSituation situation;
  situation.transfer = runPage_.CurrentTransfer();
  situation.cancelOffered = window_->IsVisible(IDC_CANCEL) && window_->IsEnabled(IDC_CANCEL);
  situation.finishOffered = window_->IsVisible(IDC_FINISH) && window_->IsEnabled(IDC_FINISH);
  return situation;
}

void CPXTUpgradeDlg::OnCloseRequest(platform::ui::CloseRequest why) {
  // Once the wizard is ending, every further request is ignored.
  if (wizardEnding_) return;
  switch (DecideClose(why, CurrentCloseSituation())) {
    case CloseDecision::EndNow: CancelWizard(); break;
    case CloseDecision::TransferMustFinish: ShowTransferMustFinish(); break;
    // Nothing ends now; TransferEnded posts CancelWizard when the run is over.
    case CloseDecision::EndAfterTransfer: endAfterTransfer_ = true; break;
    case CloseDecision::AskFirst:
      if (ConfirmStop(kStopQuestion)) CancelWizard();
      break;
    case CloseDecision::AskToStopTransfer:
      if (!ConfirmStop(kStopQuestion)) break;
      if (StopTransfer()) {
        CancelWizard();
      } else {
        ShowTransferMustFinish();  // the terminal accepted while the question was open
      }
      break;
    case CloseDecision::AskToStopWaiting:
      // Taken, the run ends with its failure and the wizard shows it.
      if (ConfirmStop(kStopWaitingQuestion) && !StopTransfer()) ShowTransferMustFinish();
      break;
    case CloseDecision::StopTransferAndEnd:
      if (StopTransfer()) {
        CancelWizard();
      } else {
        // The library refused, so the wizard waits for the run's end instead.
        endAfterTransfer_ = true;
      }
      break;
    case CloseDecision::StopWaitingAndEnd:
      (void)StopTransfer();
      endAfterTransfer_ = true;
      break;
  }
}

bool CPXTUpgradeDlg::ConfirmStop(const LocalizedText& question) {
  // A second request while a question is open counts as No; for example, Escape pressed while
  // kStopQuestion is open does nothing more.
  if (askingToStop_) return false;  // one question at a time
  askingToStop_ = true;
  MessageBoxSpec box;
  box.text = question.In(CurrentLanguage());
  box.title = env_.programName;
  box.icon = platform::ui::MessageIcon::Question;
  box.buttons = platform::ui::MessageButtons::YesNo;
  const bool yes = window_->ShowMessageBox(box) == platform::ui::kAnswerYes;
  askingToStop_ = false;
  // A Yes counts only if the wizard did not begin ending while the box was open.
  return yes && !wizardEnding_;
}

bool CPXTUpgradeDlg::StopTransfer() {
  // Without the library's stop nothing can be stopped safely.
  return env_.library.stopUpgrade != nullptr && env_.library.stopUpgrade() == 0;
}

void CPXTUpgradeDlg::ShowTransferMustFinish() {
  MessageBoxSpec box;
  box.text = kMustFinish.In(CurrentLanguage());
  box.title = env_.programName;
  box.icon = platform::ui::MessageIcon::Warning;
  // Only a warning: nothing is stopped, and the wizard goes on afterwards.
  window_->ShowMessageBox(box);
}

void CPXTUpgradeDlg::CancelWizard() {
  // Device notifications are dropped before the dialog ends.
  UnregisterDeviceNotifications();
  window_->Show(IDC_HINT, false);
  EndWizard(platform::ui::kIdCancel);
}

void CPXTUpgradeDlg::TransferStarted() {
  transferRunning_ = true;
  // The system is kept awake for the whole transfer, with a reason in the user's language.
  window_->KeepSystemAwake(true, kAwakeReason.In(CurrentLanguage()));
}

void CPXTUpgradeDlg::TransferEnded() {
  // Guards against a second end or an end without a start, so KeepSystemAwake(false) follows each
  // started transfer once.
  if (!transferRunning_) return;
  transferRunning_ = false;
  window_->KeepSystemAwake(false, "");
  if (!endAfterTransfer_) return;
  // After the monitor has shown the run's end; its boxes close with the dialog.
  window_->Post([this, alive = std::weak_ptr<bool>(alive_)] {
    // alive_ ties the posted task to the dialog: if the dialog is gone or its flag is false, the
    // task does nothing. wizardEnding_ is checked again because another path may have begun ending
    // meanwhile.
    if (auto a = alive.lock(); a && *a && !wizardEnding_) CancelWizard();
  });
}

}  // namespace wizard
