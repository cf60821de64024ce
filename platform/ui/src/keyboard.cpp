/*
 * Turns a dialog key press into a close request, a button click or nothing, from the focused
 * button (0 for none), the handler's Return buttons and a usability test the caller supplies;
 * Escape always closes.
 */
#include "platform/ui/keyboard.h"

namespace platform::ui {

KeyAction ResolveDialogKey(DialogKey key, int focusedButton, const std::vector<int>& returnButtons,
                           const std::function<bool(int)>& usable) {
  KeyAction action;
  if (key == DialogKey::Escape) {
    action.kind = KeyAction::Kind::Close;
    action.why = CloseRequest::EscapeKey;
    return action;
  }
  if (focusedButton == kIdCancel) {
    action.kind = KeyAction::Kind::Close;
    action.why = CloseRequest::KeyOnCancel;
    return action;
  }
  // A focused button that is not usable gives no action; it does not fall back to the Return
  // buttons.
  if (focusedButton != 0) {
    if (usable(focusedButton)) {
      action.kind = KeyAction::Kind::Click;
      action.controlId = focusedButton;
    }
    return action;
  }
  if (key != DialogKey::Return) return action;
  for (int id : returnButtons) {
    if (usable(id)) {
      action.kind = KeyAction::Kind::Click;
      action.controlId = id;
      break;
    }
  }
  return action;
}

}  // namespace platform::ui
