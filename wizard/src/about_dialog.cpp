/*
 * Shows the About bitmap when the dialog opens, and ends the dialog with the OK or Cancel id when
 * either is pressed.
 */
#include "about_dialog.h"

#include "control_ids.h"
#include "resources.h"

namespace wizard {

void CAboutDlg::OnInitDialog(platform::ui::Window& window) {
  window_ = &window;
  window_->SetBitmap(IDC_ABOUT_BITMAP, IDB_ABOUT);
}

void CAboutDlg::OnCommand(int controlId, platform::ui::Notify /*notify*/) {
  if (controlId == platform::ui::kIdOk || controlId == platform::ui::kIdCancel) window_->EndDialog(controlId);
}

}  // namespace wizard
