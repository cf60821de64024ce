// The window framework the wizard's dialog is written against: a modal dialog
// built from a template, its controls reached by id, message boxes, file
// dialogs, timers, the wait cursor, an extra system-menu item and work posted
// onto the dialog's thread. Backends: Qt Widgets (the real window) and a
// scripted one for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/dialog_template.h"

namespace platform::ui {

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

enum class MessageIcon { None, Error, Warning, Information, Question };
enum class MessageButtons { Ok, OkCancel, YesNo };

// Answers of a message box; Failed when the box could not be shown (or the
// dialog had already ended).
enum Answer : int { kAnswerFailed = 0, kAnswerOk = 1, kAnswerCancel = 2, kAnswerYes = 6, kAnswerNo = 7 };

struct MessageBoxSpec {
  std::string text;
  std::string title;
  MessageIcon icon = MessageIcon::None;
  MessageButtons buttons = MessageButtons::Ok;
  bool systemModal = false;
};

struct FileDialogSpec {
  bool save = false;
  // Description and pattern pairs separated by '|', ended by "||".
  std::string filter;
  std::string defaultExtension;
  std::string initialName;
  std::string startDirectory;  // empty: the backend's choice
  bool hideReadOnly = true;
  bool fileMustExist = false;
  bool noOverwritePrompt = false;
};

struct FontSpec {
  std::string face;
  int height = 0;  // logical units (pixels)
  int weight = 400;
};

enum class Notify { Clicked, SelectionChanged };

// Ways a dialog is asked to close other than a click on its Cancel button.
enum class CloseRequest {
  EscapeKey,
  CloseBox,           // the window's close box, Alt+F4, the desktop's close
  KeyOnCancel,        // Return or Space while the Cancel button has the focus
  TerminationSignal,  // SIGTERM, SIGINT or SIGHUP to the process
};

// Check box states.
enum CheckState : int { kUnchecked = 0, kChecked = 1, kIndeterminate = 2 };

class Window;

// What a dialog does; the backend calls these on the dialog's thread.
class DialogHandler {
 public:
  virtual ~DialogHandler() = default;
  // The controls exist; the handler keeps the window for later calls.
  virtual void OnInitDialog(Window& window) = 0;
  // Button clicks (with the mouse, or Return on a focused button), check box
  // clicks, combo box selection changes.
  virtual void OnCommand(int controlId, Notify notify) = 0;
  // Escape, the close box, a key on the focused Cancel button or a termination
  // signal. Unless the handler decides otherwise, they act as Cancel.
  virtual void OnCloseRequest(CloseRequest /*why*/) { OnCommand(kIdCancel, Notify::Clicked); }
  // Return pressed while no push button has the focus clicks the first of these
  // that is visible and enabled.
  virtual std::vector<int> ReturnKeyButtons() const { return {kIdOk}; }
  // A list view row changed its selection state.
  virtual void OnListItemChanged(int /*controlId*/, int /*row*/, bool /*selectedNow*/) {}
  virtual void OnTimer(int /*timerId*/) {}
  virtual void OnSystemCommand(int /*commandId*/) {}
};

// Widths of list view columns.
struct ColumnWidth {
  enum class Kind { FitHeader, HeaderTimes, FillRest } kind = Kind::FitHeader;
  int factor = 1;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual void SetCaption(const std::string& text) = 0;
  virtual std::string Caption() const = 0;
  virtual void SetIcon(int resourceId) = 0;

  // Any control.
  virtual void SetText(int id, const std::string& text) = 0;
  virtual std::string Text(int id) const = 0;
  virtual void Show(int id, bool visible) = 0;
  virtual bool IsVisible(int id) const = 0;
  virtual void Enable(int id, bool enabled) = 0;
  virtual bool IsEnabled(int id) const = 0;
  virtual void SetFocus(int id) = 0;
  virtual void SetFont(int id, const FontSpec& font) = 0;

  // List view (report view).
  virtual int ColumnCount(int id) const = 0;
  virtual void AddColumn(int id, const std::string& header) = 0;
  virtual void SetColumnWidth(int id, int column, ColumnWidth width) = 0;
  virtual int RowCount(int id) const = 0;
  virtual int AddRow(int id, const std::vector<std::string>& cells) = 0;  // not selected
  virtual std::string CellText(int id, int row, int column) const = 0;
  virtual void DeleteAllRows(int id) = 0;
  virtual int SelectedRow(int id) const = 0;  // -1 when none

  // Drop-down list combo box.
  virtual int AddItem(int id, const std::string& text) = 0;
  virtual int ItemCount(int id) const = 0;
  virtual std::string ItemText(int id, int index) const = 0;
  virtual void SelectItem(int id, int index) = 0;  // -1 clears
  virtual int SelectedItem(int id) const = 0;
  virtual void ClearItems(int id) = 0;

  // Check box.
  virtual void SetCheck(int id, int state) = 0;
  virtual int Check(int id) const = 0;

  // Progress bar.
  virtual void SetRange(int id, int low, int high) = 0;
  virtual void SetPosition(int id, int position) = 0;
  virtual int Position(int id) const = 0;

  // Bitmap control: shows the program's bitmap resource.
  virtual void SetBitmap(int id, int resourceId) = 0;

  // Modal boxes run a nested loop: timers and posted work keep arriving.
  virtual Answer ShowMessageBox(const MessageBoxSpec& params) = 0;
  virtual std::optional<std::string> ShowFileDialog(const FileDialogSpec& params) = 0;
  // A modal child dialog from a template; returns its end code.
  virtual int RunChildDialog(const DialogTemplate& dialog, DialogHandler& handler) = 0;

  virtual void StartTimer(int timerId, int periodMs) = 0;
  virtual void StopTimer(int timerId) = 0;
  virtual void SetWaitCursor(bool on) = 0;
  // While on, the system neither sleeps nor idles nor (where the user may
  // prevent it) shuts down; reason is shown to whoever asks why.
  virtual void KeepSystemAwake(bool on, const std::string& reason) = 0;
  // The language of the framework's own texts (standard buttons of message
  // boxes, file dialogs): "en", "de" or "fr".
  virtual void SetLanguage(const std::string& code) = 0;
  // Appends a separator and an item to the window's system menu (or where the
  // desktop lets a user find it); choosing it calls OnSystemCommand(commandId).
  virtual void AddSystemMenuItem(int commandId, const std::string& text) = 0;

  virtual void EndDialog(int result) = 0;

  // Runs work on the dialog's thread; callable from any thread.
  virtual void Post(std::function<void()> work) = 0;
};

// Turns a filter written with '|' separators into (description, pattern) pairs.
std::vector<std::pair<std::string, std::string>> SplitFilter(const std::string& filter);

}  // namespace platform::ui
