// What the dialog keys do, the same in every backend: Escape asks the dialog
// to close, Return clicks the focused push button or else the handler's
// Return button, Space clicks the focused push button. A key on the focused
// Cancel button is a close request, so that a reflex on the keyboard never
// ends the dialog without the handler having its say.
#pragma once

#include <functional>
#include <vector>

#include "platform/ui/window.h"

namespace platform::ui {

enum class DialogKey { Escape, Return, Space };

struct KeyAction {
  enum class Kind { None, Click, Close } kind = Kind::None;
  int controlId = 0;                          // Click
  CloseRequest why = CloseRequest::EscapeKey;  // Close
};

// focusedButton: the push button with the keyboard focus, 0 when the focus is
// elsewhere. usable: whether a control is visible and enabled.
KeyAction ResolveDialogKey(DialogKey key, int focusedButton, const std::vector<int>& returnButtons,
                           const std::function<bool(int)>& usable);

}  // namespace platform::ui
