// CAboutDlg: the About box (template 91) with bitmap 209; its texts are the
// same in every language.
#pragma once

#include "platform/ui/window.h"

namespace wizard {

class CAboutDlg : public platform::ui::DialogHandler {
 public:
  void OnInitDialog(platform::ui::Window& window) override;
  void OnCommand(int controlId, platform::ui::Notify notify) override;

 private:
  platform::ui::Window* window_ = nullptr;
};

}  // namespace wizard
