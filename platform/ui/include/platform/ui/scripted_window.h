// The scripted backend for tests: a window without pixels that records every
// control's state, answers message boxes and file dialogs from queues, fires
// timers and runs posted work only when the test says so, and plays the user's
// clicks and selections.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/keyboard.h"
#include "platform/ui/window.h"

namespace platform::ui {

struct ControlState {
  ControlKind kind = ControlKind::Static;
  Rect rect;
  std::string text;
  bool visible = true;
  bool enabled = true;
  FontSpec font;
  // list view
  std::vector<std::string> columns;
  std::vector<ColumnWidth> columnWidths;
  std::vector<std::vector<std::string>> rows;
  int selectedRow = -1;
  // combo box
  std::vector<std::string> items;
  int selectedItem = -1;
  // check box
  int check = kUnchecked;
  // progress bar
  int low = 0;
  int high = 100;
  int position = 0;
  // bitmap
  int bitmap = 0;
};

struct ShownMessageBox {
  MessageBoxSpec params;
  Answer answer = kAnswerFailed;
};

struct ShownFileDialog {
  FileDialogSpec params;
  std::optional<std::string> answer;
};

class ScriptedWindow final : public Window {
 public:
  // Builds the controls of the template and runs the handler's initialisation.
  // Message box answers for the initialisation must be queued on the script
  // before (see Open).
  ScriptedWindow(const DialogTemplate& dialog, DialogHandler& handler, std::shared_ptr<struct Script> script);

  // --- state seen by tests
  const ControlState& Control(int id) const;
  bool Has(int id) const { return controls_.count(id) != 0; }
  const std::vector<int>& ControlOrder() const { return order_; }
  bool Ended() const { return ended_; }
  int Result() const { return result_; }
  int IconId() const { return icon_; }
  int Focus() const { return focus_; }
  bool WaitCursor() const { return waitCursorDepth_ > 0; }
  // The reason given while the system is kept awake; empty when it is not.
  const std::string& AwakeReason() const { return awakeReason_; }
  // Every KeepSystemAwake(true) so far.
  int AwakeHolds() const { return awakeHolds_; }
  const std::string& Language() const { return language_; }
  const std::map<int, int>& Timers() const { return timers_; }
  const std::vector<std::pair<int, std::string>>& SystemMenu() const { return systemMenu_; }
  const std::vector<ShownMessageBox>& MessageBoxes() const;
  const std::vector<ShownFileDialog>& FileDialogs() const;
  // Child dialogs run so far, as they were when they ended.
  const std::vector<std::unique_ptr<ScriptedWindow>>& Children() const { return children_; }

  // --- the user's actions; each returns false when the control could not take
  // it (missing, hidden or disabled), as a real user could not either.
  bool Click(int id);
  bool ToggleCheck(int id);
  bool ChooseItem(int id, int index);
  bool ChooseRow(int id, int row);  // -1 clicks an empty area of the list
  bool ChooseSystemCommand(int commandId);
  // A key on the dialog, with the focus where the dialog last put it; false
  // when the key did nothing.
  bool PressKey(DialogKey key);
  void PressEscape() { PressKey(DialogKey::Escape); }
  // The close box, or a termination signal to the process.
  void RequestClose(CloseRequest why);
  // --- the system's events
  bool FireTimer(int timerId);
  int RunPosted();  // returns how many posted items ran

  // --- Window
  void SetCaption(const std::string& text) override { caption_ = text; }
  std::string Caption() const override { return caption_; }
  void SetIcon(int resourceId) override { icon_ = resourceId; }
  void SetText(int id, const std::string& text) override;
  std::string Text(int id) const override;
  void Show(int id, bool visible) override;
  bool IsVisible(int id) const override;
  void Enable(int id, bool enabled) override;
  bool IsEnabled(int id) const override;
  void SetFocus(int id) override { focus_ = id; }
  void SetFont(int id, const FontSpec& font) override;
  int ColumnCount(int id) const override;
  void AddColumn(int id, const std::string& header) override;
  void SetColumnWidth(int id, int column, ColumnWidth width) override;
  int RowCount(int id) const override;
  int AddRow(int id, const std::vector<std::string>& cells) override;
  std::string CellText(int id, int row, int column) const override;
  void DeleteAllRows(int id) override;
  int SelectedRow(int id) const override;
  int AddItem(int id, const std::string& text) override;
  int ItemCount(int id) const override;
  std::string ItemText(int id, int index) const override;
  void SelectItem(int id, int index) override;
  int SelectedItem(int id) const override;
  void ClearItems(int id) override;
  void SetCheck(int id, int state) override;
  int Check(int id) const override;
  void SetRange(int id, int low, int high) override;
  void SetPosition(int id, int position) override;
  int Position(int id) const override;
  void SetBitmap(int id, int resourceId) override;
  Answer ShowMessageBox(const MessageBoxSpec& params) override;
  std::optional<std::string> ShowFileDialog(const FileDialogSpec& params) override;
  int RunChildDialog(const DialogTemplate& dialog, DialogHandler& handler) override;
  void StartTimer(int timerId, int periodMs) override { timers_[timerId] = periodMs; }
  void StopTimer(int timerId) override { timers_.erase(timerId); }
  void SetWaitCursor(bool on) override;
  void KeepSystemAwake(bool on, const std::string& reason) override;
  void SetLanguage(const std::string& code) override { language_ = code; }
  void AddSystemMenuItem(int commandId, const std::string& text) override;
  void EndDialog(int result) override;
  void Post(std::function<void()> work) override;

 private:
  ControlState* Find(int id);
  const ControlState* Find(int id) const;
  bool Usable(int id) const;

  DialogHandler& handler_;
  std::shared_ptr<Script> script_;
  std::map<int, ControlState> controls_;
  std::vector<int> order_;
  std::string caption_;
  int icon_ = 0;
  int focus_ = 0;
  int waitCursorDepth_ = 0;
  std::string awakeReason_;
  int awakeHolds_ = 0;
  std::string language_ = "en";
  bool ended_ = false;
  int result_ = 0;
  std::map<int, int> timers_;
  std::vector<std::pair<int, std::string>> systemMenu_;
  std::vector<std::unique_ptr<ScriptedWindow>> children_;
  std::mutex postedLock_;
  std::deque<std::function<void()>> posted_;
};

// Answers shared by a window and its children, in the order the boxes appear.
struct Script {
  std::deque<Answer> messageAnswers;
  Answer defaultAnswer = kAnswerOk;  // when the queue is empty
  std::deque<std::optional<std::string>> fileAnswers;  // empty queue: cancelled
  std::vector<ShownMessageBox> messageBoxes;
  std::vector<ShownFileDialog> fileDialogs;
  // Called while a message box is open, before it is answered (nested loop).
  std::function<void(ScriptedWindow&)> whileBoxOpen;
};

// Opens a dialog on the scripted backend: queue the answers on script first.
std::unique_ptr<ScriptedWindow> OpenScripted(const DialogTemplate& dialog, DialogHandler& handler,
                                             std::shared_ptr<Script> script = std::make_shared<Script>());

}  // namespace platform::ui
