/*
 * Tests for the scripted window: OpenScripted builds a window from a DialogTemplate and a
 * DialogHandler and runs OnInitDialog before returning. Each test then drives the window the way a
 * user or the framework would, through clicks, list rows, queued message-box and file answers,
 * timers, posted work, child dialogs, the system menu and keys. The checks cover both the window's
 * own state and the ordered event strings the handler records. A table test checks
 * ResolveDialogKey on its own, with no window.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/ui/scripted_window.h"

namespace platform::ui {
namespace {

// Hidden Cancel (id 2) and disabled checkbox (id 5) let the tests see that hidden and disabled
// controls are treated differently.
DialogTemplate SmallDialog() {
  DialogTemplate d;
  d.id = 7;
  d.caption = "Small";
  d.controls = {
      {1, ControlKind::PushButton, {10, 10, 50, 14}, "OK", 0},
      {2, ControlKind::PushButton, {70, 10, 50, 14}, "Cancel", kStyleHidden},
      {3, ControlKind::ListView, {10, 30, 100, 50}, "", 0},
      {4, ControlKind::ComboBox, {10, 90, 100, 40}, "", 0},
      {5, ControlKind::CheckBox, {10, 110, 100, 10}, "Tick", kStyleDisabled},
  };
  return d;
}

// Records what the framework tells the dialog.
struct Recorder : DialogHandler {
  // Set in OnInitDialog; the later callbacks dereference it, so they rely on init having run
  // first.
  Window* window = nullptr;
  std::vector<std::string> events;
  void OnInitDialog(Window& w) override {
    window = &w;
    events.push_back("init");
  }
  // Any notify other than Clicked is recorded as "sel"; ending on kIdOk is what makes Ended() true
  // after Click(1).
  void OnCommand(int id, Notify n) override {
    events.push_back("cmd " + std::to_string(id) + (n == Notify::Clicked ? " click" : " sel"));
    if (id == kIdOk) window->EndDialog(kIdOk);
  }
  // SelectedRow is read inside the callback, so the string shows whether the selection has already
  // changed when the notification arrives.
  void OnListItemChanged(int id, int row, bool selected) override {
    events.push_back("item " + std::to_string(id) + " " + std::to_string(row) + (selected ? " on" : " off") +
                     " sel=" + std::to_string(window->SelectedRow(id)));
  }
  void OnTimer(int id) override { events.push_back("timer " + std::to_string(id)); }
  void OnSystemCommand(int id) override { events.push_back("sys " + std::to_string(id)); }
};

TEST(ScriptedWindow, BuildsControlsFromTemplateAndRunsInit) {
  Recorder r;
  auto w = OpenScripted(SmallDialog(), r);
  EXPECT_EQ(r.events, std::vector<std::string>{"init"});
  EXPECT_EQ(w->Caption(), "Small");
  EXPECT_TRUE(w->IsVisible(1));
  EXPECT_FALSE(w->IsVisible(2));
  EXPECT_FALSE(w->IsEnabled(5));
  EXPECT_EQ(w->Control(3).rect, (Rect{10, 30, 100, 50}));
  // The order follows the template's control list.
  EXPECT_EQ(w->ControlOrder(), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(ScriptedWindow, UserActionsReachOnlyUsableControls) {
  Recorder r;
  auto w = OpenScripted(SmallDialog(), r);
  // Failed actions leave no event; the expected list below holds none for them.
  EXPECT_FALSE(w->ToggleCheck(5));   // disabled
  EXPECT_FALSE(w->Click(99));        // missing
  EXPECT_FALSE(w->ChooseItem(4, 0)); // no items
  w->AddItem(4, "a");
  w->AddItem(4, "b");
  EXPECT_TRUE(w->ChooseItem(4, 1));
  EXPECT_EQ(w->SelectedItem(4), 1);
  // Although Cancel is hidden, Escape still reaches it and records "cmd 2 click".
  w->PressEscape();  // Cancel is hidden, Escape still reaches it
  EXPECT_TRUE(w->Click(1));
  EXPECT_TRUE(w->Ended());
  EXPECT_EQ(w->Result(), kIdOk);
  // An ended dialog refuses the click and records nothing.
  EXPECT_FALSE(w->Click(1));  // an ended dialog takes no more input
  EXPECT_EQ(r.events, (std::vector<std::string>{"init", "cmd 4 sel", "cmd 2 click", "cmd 1 click"}));
}

TEST(ScriptedWindow, RowChangeDeselectsOldRowBeforeSelectingNew) {
  Recorder r;
  auto w = OpenScripted(SmallDialog(), r);
  w->AddRow(3, {"1", "x"});
  w->AddRow(3, {"2", "y"});
  // Trace: row 0 gives "0 on sel=0"; row 1 first deselects 0 (sel already -1), then selects 1; -1
  // deselects 1; row 2 is past the two rows and fails silently.
  EXPECT_TRUE(w->ChooseRow(3, 0));
  EXPECT_TRUE(w->ChooseRow(3, 1));
  EXPECT_TRUE(w->ChooseRow(3, -1));
  EXPECT_FALSE(w->ChooseRow(3, 2));
  EXPECT_EQ(r.events, (std::vector<std::string>{"init", "item 3 0 on sel=0", "item 3 0 off sel=-1",
                                                "item 3 1 on sel=1", "item 3 1 off sel=-1"}));
  EXPECT_EQ(w->CellText(3, 1, 1), "y");
  // A column past the row's cells reads as empty text.
  EXPECT_EQ(w->CellText(3, 1, 5), "");
  w->DeleteAllRows(3);
  EXPECT_EQ(w->RowCount(3), 0);
}

TEST(ScriptedWindow, AnswersBoxesAndFileDialogsFromQueues) {
  Recorder r;
  auto script = std::make_shared<Script>();
  // Two Cancels are queued, but the second box offers only OK, so its answer comes back as OK.
  script->messageAnswers = {kAnswerCancel, kAnswerCancel};
  script->fileAnswers = {std::string("/tmp/a.ppu")};
  auto w = OpenScripted(SmallDialog(), r, script);
  EXPECT_EQ(w->ShowMessageBox({"q", "t", MessageIcon::Question, MessageButtons::OkCancel, true}), kAnswerCancel);
  // A box with only OK cannot be answered with Cancel.
  EXPECT_EQ(w->ShowMessageBox({"i", "t", MessageIcon::Information, MessageButtons::Ok, true}), kAnswerOk);
  EXPECT_EQ(w->ShowMessageBox({"e", "t", MessageIcon::Error, MessageButtons::Ok, false}), kAnswerOk);
  ASSERT_EQ(w->MessageBoxes().size(), 3u);
  EXPECT_EQ(w->MessageBoxes()[0].params.text, "q");
  // The one queued path is used once; the next call gets nullopt, yet both calls are recorded.
  EXPECT_EQ(w->ShowFileDialog({}), std::optional<std::string>("/tmp/a.ppu"));
  EXPECT_EQ(w->ShowFileDialog({}), std::nullopt);
  EXPECT_EQ(w->FileDialogs().size(), 2u);
}

TEST(ScriptedWindow, TimersFireOnlyWhileRunning) {
  Recorder r;
  auto w = OpenScripted(SmallDialog(), r);
  // A timer fires only between StartTimer and StopTimer; only the one successful fire is recorded.
  EXPECT_FALSE(w->FireTimer(1));
  w->StartTimer(1, 5);
  EXPECT_TRUE(w->FireTimer(1));
  w->StopTimer(1);
  EXPECT_FALSE(w->FireTimer(1));
  EXPECT_EQ(r.events.back(), "timer 1");
}

TEST(ScriptedWindow, PostedWorkRunsOnTheDialogThreadWhenPumped) {
  Recorder r;
  auto w = OpenScripted(SmallDialog(), r);
  std::thread::id ranOn;
  // Post from another thread only queues; RunPosted runs the work on the calling thread and
  // returns how many ran, 0 once empty.
  std::thread other([&] { w->Post([&] { ranOn = std::this_thread::get_id(); }); });
  other.join();
  EXPECT_EQ(w->RunPosted(), 1);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(w->RunPosted(), 0);
}

TEST(ScriptedWindow, ChildDialogIsClosedWithOkAndKept) {
  Recorder parent, child;
  auto w = OpenScripted(SmallDialog(), parent);
  DialogTemplate about = SmallDialog();
  about.caption = "About";
  // The child gets its own handler, ends with kIdOk and stays listed with its caption after
  // ending.
  EXPECT_EQ(w->RunChildDialog(about, child), kIdOk);
  ASSERT_EQ(w->Children().size(), 1u);
  EXPECT_EQ(w->Children()[0]->Caption(), "About");
  EXPECT_TRUE(w->Children()[0]->Ended());
}

TEST(ScriptedWindow, SystemMenuItemsAndWaitCursor) {
  Recorder r;
  auto w = OpenScripted(SmallDialog(), r);
  // A system command is refused until its menu item exists.
  EXPECT_FALSE(w->ChooseSystemCommand(16));
  w->AddSystemMenuItem(16, "Info");
  EXPECT_TRUE(w->ChooseSystemCommand(16));
  // The wait cursor counts: two sets need two clears before it goes off.
  w->SetWaitCursor(true);
  w->SetWaitCursor(true);
  w->SetWaitCursor(false);
  EXPECT_TRUE(w->WaitCursor());
  w->SetWaitCursor(false);
  EXPECT_FALSE(w->WaitCursor());
}

}  // namespace
}  // namespace platform::ui

namespace platform::ui {
namespace {

TEST(DialogKeys, ResolveAsTheFrameworkDefinesThem) {
  // Id 9 counts as disabled, so a return button list starting with 9 skips to the next.
  const auto usable = [](int id) { return id != 9; };  // 9: disabled
  struct Case {
    DialogKey key;
    int focused;
    std::vector<int> returnButtons;
    KeyAction::Kind kind;
    int controlId;
    CloseRequest why;
  };
  // Escape closes whatever has focus; Return or Space on Cancel closes with KeyOnCancel; on
  // another button either clicks it; with no focus only Return clicks the first usable return
  // button.
  const Case cases[] = {
      {DialogKey::Escape, 0, {1}, KeyAction::Kind::Close, 0, CloseRequest::EscapeKey},
      {DialogKey::Escape, 10, {1}, KeyAction::Kind::Close, 0, CloseRequest::EscapeKey},
      {DialogKey::Return, kIdCancel, {1}, KeyAction::Kind::Close, 0, CloseRequest::KeyOnCancel},
      {DialogKey::Space, kIdCancel, {1}, KeyAction::Kind::Close, 0, CloseRequest::KeyOnCancel},
      {DialogKey::Return, 10, {1}, KeyAction::Kind::Click, 10, CloseRequest::EscapeKey},
      {DialogKey::Space, 10, {1}, KeyAction::Kind::Click, 10, CloseRequest::EscapeKey},
      {DialogKey::Return, 0, {9, 10}, KeyAction::Kind::Click, 10, CloseRequest::EscapeKey},  // first usable
      {DialogKey::Return, 0, {9}, KeyAction::Kind::None, 0, CloseRequest::EscapeKey},
      {DialogKey::Space, 0, {10}, KeyAction::Kind::None, 0, CloseRequest::EscapeKey},  // Space needs a button
  };
  for (const Case& c : cases) {
    const KeyAction action = ResolveDialogKey(c.key, c.focused, c.returnButtons, usable);
    // Streaming the key and focus names the failing case.
    EXPECT_EQ(action.kind, c.kind) << static_cast<int>(c.key) << " on " << c.focused;
    if (c.kind == KeyAction::Kind::Click) {
      EXPECT_EQ(action.controlId, c.controlId);
    }
    // why is compared only for Close, controlId only for Click.
    if (c.kind == KeyAction::Kind::Close) {
      EXPECT_EQ(action.why, c.why);
    }
  }
}

// Keys and close requests on the scripted window reach the handler; a box of
// an ended dialog is not shown.
TEST(ScriptedWindow, KeysCloseRequestsAndBoxesAfterTheEnd) {
  struct Closer : DialogHandler {
    Window* window = nullptr;
    std::vector<std::string> events;
    // This handler never ends the dialog, so both Return presses reach an open window.
    void OnInitDialog(Window& w) override { window = &w; }
    void OnCommand(int id, Notify) override { events.push_back("cmd " + std::to_string(id)); }
    void OnCloseRequest(CloseRequest why) override { events.push_back("close " + std::to_string(static_cast<int>(why))); }
  } handler;
  DialogTemplate d;
  d.controls = {{kIdOk, ControlKind::PushButton, {0, 0, 50, 14}, "OK", 0},
                {kIdCancel, ControlKind::PushButton, {60, 0, 50, 14}, "Cancel", 0}};
  auto w = OpenScripted(d, handler);
  w->SetFocus(kIdCancel);
  // Return on the focused Cancel becomes a close request, recorded as "close 2", not a command.
  EXPECT_TRUE(w->PressKey(DialogKey::Return));
  w->SetFocus(0);
  // Focus 0 is none, so Return clicks the default return button and records "cmd 1".
  EXPECT_TRUE(w->PressKey(DialogKey::Return));  // the default Return button: OK
  w->RequestClose(CloseRequest::TerminationSignal);
  EXPECT_EQ(handler.events, (std::vector<std::string>{"close 2", "cmd 1", "close 3"}));
  w->EndDialog(kIdCancel);
  // Once ended, a box returns kAnswerFailed and is not recorded, and keys are refused.
  EXPECT_EQ(w->ShowMessageBox({}), kAnswerFailed);
  EXPECT_TRUE(w->MessageBoxes().empty());
  EXPECT_FALSE(w->PressKey(DialogKey::Escape));
}

}  // namespace
}  // namespace platform::ui
