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

constexpr LocalizedText kMustFinish = {
    "The terminal is receiving its firmware. The wizard closes only when the transfer has ended: an interrupted "
    "transfer leaves the terminal without working firmware.",
    "Die Firmware wird gerade zum Terminal übertragen. Der Assistent wird erst nach dem Ende der Übertragung "
    "geschlossen: Eine unterbrochene Übertragung hinterlässt das Terminal ohne lauffähige Firmware.",
    "Le firmware est en cours de transfert vers le terminal. L'assistant ne se ferme qu'à la fin du transfert : un "
    "transfert interrompu laisse le terminal sans firmware opérationnel."};

constexpr LocalizedText kStopQuestion = {
    "Stop the firmware upgrade?\n\nNo firmware is being transferred to the terminal at the moment: it stays in "
    "application mode with the firmware it runs now.",
    "Möchten Sie das Firmware-Upgrade abbrechen?\n\nZurzeit wird keine Firmware zum Terminal übertragen: Es bleibt "
    "mit seiner jetzigen Firmware im Anwendungsmodus.",
    "Voulez-vous arrêter la mise à jour du firmware ?\n\nAucun firmware n'est transféré vers le terminal en ce "
    "moment : il reste en mode application avec son firmware actuel."};

constexpr LocalizedText kAwakeReason = {"A firmware transfer to a card terminal is running",
                                        "Eine Firmware-Übertragung zu einem Kartenterminal läuft",
                                        "Un transfert de firmware vers un lecteur de cartes est en cours"};

}  // namespace

Language CPXTUpgradeDlg::TextLanguage() const { return LanguageOfOffset(languageOffset_); }

std::vector<int> CPXTUpgradeDlg::ReturnKeyButtons() const { return {IDC_FINISH, IDC_NEXT}; }

CloseSituation CPXTUpgradeDlg::CurrentCloseSituation() const {
  CloseSituation situation;
  situation.transferRunning = transferRunning_;
  if (transferRunning_ && env_.library.getStatus != nullptr) {
    std::uint32_t uploaded = 0, percent = 0, status = 0;
    env_.library.getStatus(&uploaded, &percent, &situation.phase, &status);
  }
  situation.cancelOffered = window_->IsVisible(IDC_CANCEL) && window_->IsEnabled(IDC_CANCEL);
  situation.finishOffered = window_->IsVisible(IDC_FINISH) && window_->IsEnabled(IDC_FINISH);
  return situation;
}

void CPXTUpgradeDlg::OnCloseRequest(platform::ui::CloseRequest why) {
  if (wizardEnding_) return;
  switch (DecideClose(why, CurrentCloseSituation())) {
    case CloseDecision::EndNow: CancelWizard(); break;
    case CloseDecision::TransferMustFinish: ShowTransferMustFinish(); break;
    case CloseDecision::EndAfterTransfer: endAfterTransfer_ = true; break;
    case CloseDecision::AskFirst:
      if (ConfirmStop()) CancelWizard();
      break;
  }
}

bool CPXTUpgradeDlg::ConfirmStop() {
  if (askingToStop_) return false;  // one question at a time
  askingToStop_ = true;
  MessageBoxSpec question;
  question.text = kStopQuestion.In(CurrentLanguage());
  question.title = env_.programName;
  question.icon = platform::ui::MessageIcon::Question;
  question.buttons = platform::ui::MessageButtons::YesNo;
  const bool yes = window_->ShowMessageBox(question) == platform::ui::kAnswerYes;
  askingToStop_ = false;
  if (!yes || wizardEnding_) return false;
  // The terminal may have accepted while the question was open.
  if (TransferCommitted(CurrentCloseSituation())) {
    ShowTransferMustFinish();
    return false;
  }
  return true;
}

void CPXTUpgradeDlg::ShowTransferMustFinish() {
  MessageBoxSpec box;
  box.text = kMustFinish.In(CurrentLanguage());
  box.title = env_.programName;
  box.icon = platform::ui::MessageIcon::Warning;
  window_->ShowMessageBox(box);
}

void CPXTUpgradeDlg::CancelWizard() {
  UnregisterDeviceNotifications();
  window_->Show(IDC_HINT, false);
  EndWizard(platform::ui::kIdCancel);
}

void CPXTUpgradeDlg::TransferStarted() {
  transferRunning_ = true;
  window_->KeepSystemAwake(true, kAwakeReason.In(CurrentLanguage()));
}

void CPXTUpgradeDlg::TransferEnded() {
  if (!transferRunning_) return;
  transferRunning_ = false;
  window_->KeepSystemAwake(false, "");
  if (!endAfterTransfer_) return;
  // After the monitor has shown the run's end; its boxes close with the dialog.
  window_->Post([this, alive = std::weak_ptr<bool>(alive_)] {
    if (auto a = alive.lock(); a && *a && !wizardEnding_) CancelWizard();
  });
}

}  // namespace wizard
