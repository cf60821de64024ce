/*
 * Simulates a dialog without a screen. Each template control becomes a ControlState keyed by id.
 * The user-action methods (Click, PressKey, ToggleCheck, ChooseItem, ChooseRow and others) check
 * that the control is usable, change its state and call the handler, and the Window methods let
 * the handler read and change that state. Message boxes and file dialogs take their answers in
 * order from the shared Script and record each request with its answer there. EndDialog sets
 * ended_; after that, clicks, keys, close requests, timers, posted work and new boxes do nothing.
 */
#include "platform/ui/scripted_window.h"


namespace platform::ui {

namespace {
// Shared default state that Control hands out for an unknown id, so callers always get a
// reference.
const ControlState& MissingControl() {
  static const ControlState missing{};
  return missing;
}

template <typename T>
int Count(const std::vector<T>& items) {
  return static_cast<int>(items.size());
}

// Negative indices, -1 included, are out of range; with three items only 0 to 2 pass.
template <typename T>
bool InRange(const std::vector<T>& items, int index) {
  return index >= 0 && index < Count(items);
}
}  // namespace

// Builds one state per template control, turning the hidden and disabled style bits into visible
// and enabled, and keeps template order in order_. A repeated id overwrites the earlier state but
// appears twice in order_. OnInitDialog runs last, once every control exists.
ScriptedWindow::ScriptedWindow(const DialogTemplate& dialog, DialogHandler& handler, std::shared_ptr<Script> script)
    : handler_(handler), script_(std::move(script)), caption_(dialog.caption) {
  for (const ControlTemplate& c : dialog.controls) {
    ControlState state;
    state.kind = c.kind;
    state.rect = c.rect;
    state.text = c.text;
    state.visible = (c.style & kStyleHidden) == 0;
    state.enabled = (c.style & kStyleDisabled) == 0;
    controls_[c.id] = state;
    order_.push_back(c.id);
  }
  handler_.OnInitDialog(*this);
}

std::unique_ptr<ScriptedWindow> OpenScripted(const DialogTemplate& dialog, DialogHandler& handler,
                                             std::shared_ptr<Script> script) {
  return std::make_unique<ScriptedWindow>(dialog, handler, std::move(script));
}

ControlState* ScriptedWindow::Find(int id) {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : &it->second;
}

const ControlState* ScriptedWindow::Find(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : &it->second;
}

const ControlState& ScriptedWindow::Control(int id) const {
  const ControlState* c = Find(id);
  return c ? *c : MissingControl();
}

// The single gate for user actions: false once the dialog has ended, and false for an unknown,
// hidden or disabled control.
bool ScriptedWindow::Usable(int id) const {
  const ControlState* c = Find(id);
  return !ended_ && c && c->visible && c->enabled;
}

// The script is shared with child dialogs, so these lists also hold what the children showed.
const std::vector<ShownMessageBox>& ScriptedWindow::MessageBoxes() const { return script_->messageBoxes; }
const std::vector<ShownFileDialog>& ScriptedWindow::FileDialogs() const { return script_->fileDialogs; }

// ---- user actions

bool ScriptedWindow::Click(int id) {
  if (!Usable(id)) return false;
  handler_.OnCommand(id, Notify::Clicked);
  return true;
}

bool ScriptedWindow::PressKey(DialogKey key) {
  if (ended_) return false;
  const ControlState* focused = Find(focus_);
  // Only a usable push button counts as focused; focus on anything else passes 0, so Return falls
  // to the handler's Return buttons. For example, a focused check box plus Return clicks the first
  // usable id in ReturnKeyButtons.
  const bool onButton = focused && focused->kind == ControlKind::PushButton && Usable(focus_);
  const KeyAction action = ResolveDialogKey(key, onButton ? focus_ : 0, handler_.ReturnKeyButtons(),
                                            [this](int id) { return Usable(id); });
  switch (action.kind) {
    case KeyAction::Kind::Click: handler_.OnCommand(action.controlId, Notify::Clicked); return true;
    case KeyAction::Kind::Close: handler_.OnCloseRequest(action.why); return true;
    case KeyAction::Kind::None: break;
  }
  return false;
}

void ScriptedWindow::RequestClose(CloseRequest why) {
  if (!ended_) handler_.OnCloseRequest(why);
}

bool ScriptedWindow::ToggleCheck(int id) {
  ControlState* c = Find(id);
  // Usable is false for an unknown id, so c is dereferenced only when the control exists.
  if (!Usable(id) || c->kind != ControlKind::CheckBox) return false;
  // Any value other than kChecked becomes kChecked, and kChecked becomes kUnchecked.
  c->check = c->check == kChecked ? kUnchecked : kChecked;
  handler_.OnCommand(id, Notify::Clicked);
  return true;
}

bool ScriptedWindow::ChooseItem(int id, int index) {
  ControlState* c = Find(id);
  if (!Usable(id) || c->kind != ControlKind::ComboBox || !InRange(c->items, index)) return false;
  c->selectedItem = index;
  handler_.OnCommand(id, Notify::SelectionChanged);
  return true;
}

bool ScriptedWindow::ChooseRow(int id, int row) {
  ControlState* c = Find(id);
  if (!Usable(id) || c->kind != ControlKind::ListView) return false;
  // -1 is accepted and means no row.
  if (row != -1 && !InRange(c->rows, row)) return false;
  // Choosing the row that is already selected sends no notification.
  if (row == c->selectedRow) return true;
  // As the system does: the old row loses its selection first, then the new
  // row gains it, one notification each.
  const int old = c->selectedRow;
  if (old != -1) {
    c->selectedRow = -1;
    handler_.OnListItemChanged(id, old, false);
  }
  if (row != -1) {
    // The control is looked up again after the handler has run, and a failed lookup ends the
    // method with false.
    c = Find(id);
    if (c == nullptr) return false;
    c->selectedRow = row;
    handler_.OnListItemChanged(id, row, true);
  }
  return true;
}

bool ScriptedWindow::ChooseSystemCommand(int commandId) {
  // Only ids added with AddSystemMenuItem reach the handler; a repeated id still sends one
  // command.
  for (const auto& item : systemMenu_) {
    if (item.first == commandId) {
      handler_.OnSystemCommand(commandId);
      return true;
    }
  }
  return false;
}

bool ScriptedWindow::FireTimer(int timerId) {
  // EndDialog empties timers_, so no timer fires after the end.
  if (ended_ || timers_.count(timerId) == 0) return false;
  handler_.OnTimer(timerId);
  return true;
}

int ScriptedWindow::RunPosted() {
  int ran = 0;
  // The lock is held only while one item is taken, so work may Post more, and this same loop runs
  // it before returning. Items taken after the end are dropped but still counted.
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> lock(postedLock_);
      if (posted_.empty()) break;
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    if (!ended_) work();
    ++ran;
  }
  return ran;
}

// ---- Window

void ScriptedWindow::SetText(int id, const std::string& text) {
  if (ControlState* c = Find(id)) c->text = text;
}

std::string ScriptedWindow::Text(int id) const {
  const ControlState* c = Find(id);
  return c ? c->text : std::string();
}

void ScriptedWindow::Show(int id, bool visible) {
  if (ControlState* c = Find(id)) c->visible = visible;
}

bool ScriptedWindow::IsVisible(int id) const {
  const ControlState* c = Find(id);
  return c && c->visible;
}

void ScriptedWindow::Enable(int id, bool enabled) {
  if (ControlState* c = Find(id)) c->enabled = enabled;
}

bool ScriptedWindow::IsEnabled(int id) const {
  const ControlState* c = Find(id);
  return c && c->enabled;
}

void ScriptedWindow::SetFont(int id, const FontSpec& font) {
  if (ControlState* c = Find(id)) c->font = font;
}

int ScriptedWindow::ColumnCount(int id) const {
  const ControlState* c = Find(id);
  return c ? Count(c->columns) : 0;
}

void ScriptedWindow::AddColumn(int id, const std::string& header) {
  if (ControlState* c = Find(id)) {
    c->columns.push_back(header);
    // Widths stay index-aligned with columns; a new column starts with a default-constructed
    // width.
    c->columnWidths.push_back({});
  }
}

void ScriptedWindow::SetColumnWidth(int id, int column, ColumnWidth width) {
  ControlState* c = Find(id);
  // A column index outside the added columns is ignored.
  if (c && InRange(c->columnWidths, column)) c->columnWidths[static_cast<std::size_t>(column)] = width;
}

int ScriptedWindow::RowCount(int id) const {
  const ControlState* c = Find(id);
  return c ? Count(c->rows) : 0;
}

int ScriptedWindow::AddRow(int id, const std::vector<std::string>& cells) {
  ControlState* c = Find(id);
  if (!c) return -1;
  c->rows.push_back(cells);
  // Returns the new row's index, or -1 for an unknown control.
  return Count(c->rows) - 1;
}

std::string ScriptedWindow::CellText(int id, int row, int column) const {
  const ControlState* c = Find(id);
  if (!c || !InRange(c->rows, row)) return {};
  const auto& cells = c->rows[static_cast<std::size_t>(row)];
  return InRange(cells, column) ? cells[static_cast<std::size_t>(column)] : std::string();
}

void ScriptedWindow::DeleteAllRows(int id) {
  if (ControlState* c = Find(id)) {
    c->rows.clear();
    // Clearing drops the selection to -1 without notifying the handler.
    c->selectedRow = -1;
  }
}

int ScriptedWindow::SelectedRow(int id) const {
  const ControlState* c = Find(id);
  return c ? c->selectedRow : -1;
}

int ScriptedWindow::AddItem(int id, const std::string& text) {
  ControlState* c = Find(id);
  if (!c) return -1;
  c->items.push_back(text);
  return Count(c->items) - 1;
}

int ScriptedWindow::ItemCount(int id) const {
  const ControlState* c = Find(id);
  return c ? Count(c->items) : 0;
}

std::string ScriptedWindow::ItemText(int id, int index) const {
  const ControlState* c = Find(id);
  return c && InRange(c->items, index) ? c->items[static_cast<std::size_t>(index)] : std::string();
}

void ScriptedWindow::SelectItem(int id, int index) {
  ControlState* c = Find(id);
  // Unlike ChooseItem, an out-of-range index is not refused: it clears the selection to -1, and
  // the handler hears nothing.
  if (c) c->selectedItem = InRange(c->items, index) ? index : -1;
}

int ScriptedWindow::SelectedItem(int id) const {
  const ControlState* c = Find(id);
  return c ? c->selectedItem : -1;
}

void ScriptedWindow::ClearItems(int id) {
  if (ControlState* c = Find(id)) {
    c->items.clear();
    c->selectedItem = -1;
  }
}

void ScriptedWindow::SetCheck(int id, int state) {
  if (ControlState* c = Find(id)) c->check = state;
}

int ScriptedWindow::Check(int id) const {
  const ControlState* c = Find(id);
  // An unknown control reads as kUnchecked, just as Position below reads 0.
  return c ? c->check : kUnchecked;
}

void ScriptedWindow::SetRange(int id, int low, int high) {
  if (ControlState* c = Find(id)) {
    c->low = low;
    c->high = high;
  }
}

void ScriptedWindow::SetPosition(int id, int position) {
  if (ControlState* c = Find(id)) c->position = position;
}

int ScriptedWindow::Position(int id) const {
  const ControlState* c = Find(id);
  return c ? c->position : 0;
}

void ScriptedWindow::SetBitmap(int id, int resourceId) {
  if (ControlState* c = Find(id)) c->bitmap = resourceId;
}

Answer ScriptedWindow::ShowMessageBox(const MessageBoxSpec& params) {
  if (ended_) return kAnswerFailed;  // nobody sees a box of an ended dialog
  // The script's hook runs with the window before an answer is taken, so it can act while the box
  // counts as open.
  if (script_->whileBoxOpen) script_->whileBoxOpen(*this);
  Answer answer = script_->defaultAnswer;
  // Queued answers are used first to last; once they run out, every box gets defaultAnswer.
  if (!script_->messageAnswers.empty()) {
    answer = script_->messageAnswers.front();
    script_->messageAnswers.pop_front();
  }
  // An answer the box has no button for: its nearest one.
  if (params.buttons == MessageButtons::YesNo) {
    if (answer == kAnswerOk) answer = kAnswerYes;
    if (answer == kAnswerCancel) answer = kAnswerNo;
  } else if (answer == kAnswerYes || answer == kAnswerNo) {
    // Example: a scripted kAnswerNo on an Ok-only box becomes kAnswerCancel here, then kAnswerOk
    // two lines down; on a YesNo box, kAnswerOk becomes kAnswerYes instead.
    answer = answer == kAnswerYes ? kAnswerOk : kAnswerCancel;
  }
  if (params.buttons == MessageButtons::Ok && answer == kAnswerCancel) answer = kAnswerOk;  // no such button
  script_->messageBoxes.push_back({params, answer});
  return answer;
}

std::optional<std::string> ScriptedWindow::ShowFileDialog(const FileDialogSpec& params) {
  if (ended_) return std::nullopt;
  std::optional<std::string> answer;
  // With no queued answer, the dialog returns no path.
  if (!script_->fileAnswers.empty()) {
    answer = script_->fileAnswers.front();
    script_->fileAnswers.pop_front();
  }
  // Recorded whether or not a path was given.
  script_->fileDialogs.push_back({params, answer});
  return answer;
}

int ScriptedWindow::RunChildDialog(const DialogTemplate& dialog, DialogHandler& handler) {
  // The child shares script_, so it takes the next queued answers and records into the same lists.
  auto child = std::make_unique<ScriptedWindow>(dialog, handler, script_);
  // The user closes the child with its OK button, or Escape when it has none.
  if (!child->ended_) child->Click(child->Has(kIdOk) ? kIdOk : kIdCancel);
  // If the click did not lead the child's handler to end it, the result is kIdCancel.
  const int result = child->ended_ ? child->result_ : kIdCancel;
  // Kept in children_, so the child stays alive after this returns.
  children_.push_back(std::move(child));
  return result;
}

// A nesting depth: each on adds one, and each off removes one but never goes below zero.
void ScriptedWindow::SetWaitCursor(bool on) { waitCursorDepth_ += on ? 1 : (waitCursorDepth_ > 0 ? -1 : 0); }

void ScriptedWindow::KeepSystemAwake(bool on, const std::string& reason) {
  if (on) ++awakeHolds_;
  // The reason of the latest on call is kept; off clears it.
  awakeReason_ = on ? reason : std::string();
}

void ScriptedWindow::AddSystemMenuItem(int commandId, const std::string& text) {
  systemMenu_.emplace_back(commandId, text);
}

void ScriptedWindow::EndDialog(int result) {
  // Only the first call counts: a later result is ignored, and clearing timers_ makes FireTimer
  // refuse every id from then on.
  if (ended_) return;
  ended_ = true;
  result_ = result;
  timers_.clear();
}

void ScriptedWindow::Post(std::function<void()> work) {
  // Only queues the work under postedLock_; it runs when RunPosted is called.
  std::lock_guard<std::mutex> lock(postedLock_);
  posted_.push_back(std::move(work));
}

}  // namespace platform::ui
