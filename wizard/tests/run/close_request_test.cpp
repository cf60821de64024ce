// Asking the wizard to close while a transfer runs, on the scripted window
// with a transfer the test scripts through the status block and the bus's
// notifications: while bytes may be written to the terminal, nothing but the
// end of the run ends the wizard; before the terminal accepted, and while the
// library only waits for a terminal that has left, stopping must be confirmed
// and the library is asked to stop (it has the last word). The system is kept
// awake from the start of a transfer to its end.
#include "platform/devices/notification.h"
#include "run/run_fixture.h"

namespace wizard::runtest {
namespace {

using platform::ui::CloseRequest;
using platform::ui::DialogKey;
using platform::ui::kAnswerNo;
using platform::ui::kAnswerYes;
using platform::ui::MessageButtons;
using platform::ui::MessageIcon;

class CloseRequests : public RunDialog {
 protected:
  void StartScriptedRun() {
    Load({Desk()});
    Open(ScriptedTransferLibrary());
    ChooseTerminalAndPackage(kDeskSerial, DemoPackage("desk-firmware-3.21.ppu"));
    ASSERT_TRUE(W().Click(IDC_NEXT));  // no backup
    ASSERT_TRUE(Running(POLL_TIMER));
    shownBefore_ = script_->messageBoxes.size();
  }

  void Tick(StatusValues values) {
    ScriptedStatus() = values;
    ASSERT_TRUE(W().FireTimer(POLL_TIMER));
  }

  // The boxes shown since the run started.
  std::vector<platform::ui::MessageBoxSpec> NewBoxes() const {
    std::vector<platform::ui::MessageBoxSpec> boxes;
    for (std::size_t i = shownBefore_; i < script_->messageBoxes.size(); ++i) {
      boxes.push_back(script_->messageBoxes[i].params);
    }
    return boxes;
  }

  static bool IsStopQuestion(const platform::ui::MessageBoxSpec& box) {
    return box.buttons == MessageButtons::YesNo && box.icon == MessageIcon::Question;
  }
  static bool SaysTransferMustFinish(const platform::ui::MessageBoxSpec& box) {
    return box.buttons == MessageButtons::Ok && box.icon == MessageIcon::Warning &&
           box.text.find("closes only when the transfer has ended") != std::string::npos;
  }

  // The desk's USB device leaving or coming back, as the bus tells the dialog.
  void TerminalChange(std::uint32_t event) {
    const auto record = platform::BuildDeviceInterfaceNotification(
        kUsbDeviceClass, "\\\\?\\usb#vid_0780&pid_1300#0123456789abcdef#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    D().HandleDeviceChange(event, record.Record());
  }

  void Request(CloseRequest why) {
    if (why == CloseRequest::EscapeKey) {
      ASSERT_TRUE(W().PressKey(DialogKey::Escape));
    } else {
      W().RequestClose(why);
    }
  }

  std::size_t shownBefore_ = 0;
};

// After the PIN dialogue, or for a terminal without one, every phase of the
// transfer counts as accepted: the user is told that it must finish.
TEST_F(CloseRequests, UserCannotEndAnAcceptedTransfer) {
  const StatusValues phases[] = {{0, 0, UPG_PHASE_PREPARE, 0},
                                 {0, 0, UPG_PHASE_PREPARE, UPG_ST_HINT_IDLE_SCREEN},
                                 {1024, 0, UPG_PHASE_UPLOAD, 0},
                                 {4000, 57, UPG_PHASE_DOWNLOAD, 0},
                                 {4000, 100, UPG_PHASE_DOWNLOAD, 0}};
  for (const CloseRequest why : {CloseRequest::EscapeKey, CloseRequest::CloseBox}) {
    for (const StatusValues& phase : phases) {
      SCOPED_TRACE(::testing::Message() << "request " << static_cast<int>(why) << " phase " << phase.phase
                                        << " percent " << phase.percent);
      StartScriptedRun();
      Tick(phase);
      Request(why);
      EXPECT_FALSE(W().Ended());
      ASSERT_EQ(NewBoxes().size(), 1u);
      EXPECT_TRUE(SaysTransferMustFinish(NewBoxes()[0])) << NewBoxes()[0].text;
      EXPECT_TRUE(Running(POLL_TIMER));
      EXPECT_EQ(D().TransferWorkerMayRun(), true);
      EXPECT_EQ(ScriptedStop().requests, 0);
      TearDown();
    }
  }
}

TEST_F(CloseRequests, TerminationSignalLetsTheTransferFinishThenEnds) {
  StartScriptedRun();
  Tick({0, 42, UPG_PHASE_DOWNLOAD, 0});
  W().RequestClose(CloseRequest::TerminationSignal);
  W().RunPosted();
  EXPECT_FALSE(W().Ended());
  EXPECT_TRUE(NewBoxes().empty());  // nobody may be there to answer
  EXPECT_TRUE(Running(POLL_TIMER));

  EndScriptedTransfer();
  EXPECT_FALSE(D().TransferWorkerMayRun());
  W().RunPosted();
  EXPECT_TRUE(W().Ended());
  EXPECT_EQ(W().Result(), platform::ui::kIdCancel);
  EXPECT_FALSE(Running(POLL_TIMER));
  EXPECT_EQ(D().runState(), RUN_STATE_IDLE);  // the run's end was shown first
}

// During the PIN dialogue the terminal is still in application mode: stopping
// is possible once the user confirms it.
TEST_F(CloseRequests, DuringThePinDialogueStoppingIsAsked) {
  struct Case {
    CloseRequest why;
    platform::ui::Answer answer;
    bool ends;
  };
  const Case cases[] = {{CloseRequest::EscapeKey, kAnswerNo, false},
                        {CloseRequest::EscapeKey, kAnswerYes, true},
                        {CloseRequest::CloseBox, kAnswerNo, false},
                        {CloseRequest::CloseBox, kAnswerYes, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "request " << static_cast<int>(c.why) << " answer " << c.answer);
    StartScriptedRun();
    Tick({0, 0, UPG_PHASE_PIN_ENTRY, 0});
    script_->messageAnswers.push_back(c.answer);
    Request(c.why);
    ASSERT_EQ(NewBoxes().size(), 1u);
    EXPECT_TRUE(IsStopQuestion(NewBoxes()[0]));
    EXPECT_EQ(W().Ended(), c.ends);
    EXPECT_EQ(ScriptedStop().requests, c.ends ? 1 : 0);  // Yes stops the library's transfer
    if (c.ends) {
      EXPECT_EQ(W().Result(), platform::ui::kIdCancel);
      // The stopped worker winds down after the dialog; the library waits
      // for it when it is unloaded.
      EXPECT_TRUE(D().TransferWorkerMayRun());
    } else {
      EXPECT_TRUE(Running(POLL_TIMER));
    }
    ScriptedStatus() = {};
    TearDown();
  }
}

TEST_F(CloseRequests, PinAcceptedWhileTheQuestionIsOpenKeepsTheWizard) {
  StartScriptedRun();
  Tick({0, 0, UPG_PHASE_PIN_ENTRY, 0});
  // The user enters the PIN at the terminal while the question is open: the
  // terminal leaves application mode before the answer comes.
  script_->whileBoxOpen = [this](platform::ui::ScriptedWindow& w) {
    if (script_->messageBoxes.size() != shownBefore_) return;  // only the question
    ScriptedStatus() = {0, 0, UPG_PHASE_PREPARE, 0};
    ScriptedStop().answer = UPG_E_STOP_REFUSED;
    w.FireTimer(POLL_TIMER);
  };
  script_->messageAnswers.push_back(kAnswerYes);
  ASSERT_TRUE(W().PressKey(DialogKey::Escape));
  EXPECT_FALSE(W().Ended());
  ASSERT_EQ(NewBoxes().size(), 2u);
  EXPECT_TRUE(IsStopQuestion(NewBoxes()[0]));
  EXPECT_TRUE(SaysTransferMustFinish(NewBoxes()[1]));
  EXPECT_EQ(ScriptedStop().requests, 1);  // the library refused: the terminal had accepted
  script_->whileBoxOpen = nullptr;
}

TEST_F(CloseRequests, TerminationSignalDuringThePinDialogueStopsTheTransferAndEndsAtOnce) {
  StartScriptedRun();
  Tick({0, 0, UPG_PHASE_PIN_ENTRY, UPG_ST_HINT_WRONG_PIN});
  W().RequestClose(CloseRequest::TerminationSignal);
  EXPECT_TRUE(W().Ended());
  EXPECT_TRUE(NewBoxes().empty());
  EXPECT_EQ(ScriptedStop().requests, 1);
  ScriptedStatus() = {};
}

// The PIN was entered as the signal came: the library refuses the stop, and
// the transfer finishes before the wizard ends.
TEST_F(CloseRequests, TerminationSignalAsTheTerminalAcceptsWaitsForTheEnd) {
  StartScriptedRun();
  Tick({0, 0, UPG_PHASE_PIN_ENTRY, 0});
  ScriptedStop().answer = UPG_E_STOP_REFUSED;
  W().RequestClose(CloseRequest::TerminationSignal);
  EXPECT_FALSE(W().Ended());
  EXPECT_TRUE(NewBoxes().empty());
  EndScriptedTransfer();
  W().RunPosted();
  EXPECT_TRUE(W().Ended());
}

// The terminal has left (for its loader after the detach, or to restart after
// its download) and the library only waits for it: a confirmed stop ends the
// wait, the run fails with "device lost" and the wizard shows it, offering
// Cancel. Once it is back, bytes may be written again and the transfer must
// finish.
TEST_F(CloseRequests, WhileTheTerminalIsAwayAConfirmedStopEndsTheWaitWithAFailure) {
  struct Case {
    StatusValues waiting;
    CloseRequest why;
    platform::ui::Answer answer;
  };
  const StatusValues forLoader{0, 0, UPG_PHASE_PREPARE, 0}, forReturn{0, 100, UPG_PHASE_DOWNLOAD, 0};
  const Case cases[] = {{forLoader, CloseRequest::EscapeKey, kAnswerYes},
                        {forLoader, CloseRequest::CloseBox, kAnswerNo},
                        {forReturn, CloseRequest::CloseBox, kAnswerYes},
                        {forReturn, CloseRequest::KeyOnCancel, kAnswerNo}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "percent " << c.waiting.percent << " request " << static_cast<int>(c.why)
                                      << " answer " << c.answer);
    StartScriptedRun();
    Tick(c.waiting);
    TerminalChange(PXT_DEVICE_REMOVE_COMPLETE);
    script_->messageAnswers.push_back(c.answer);
    Request(c.why);
    ASSERT_GE(NewBoxes().size(), 1u);
    EXPECT_TRUE(IsStopQuestion(NewBoxes()[0]));
    EXPECT_NE(NewBoxes()[0].text.find("has not come back yet"), std::string::npos) << NewBoxes()[0].text;
    EXPECT_FALSE(W().Ended());
    if (c.answer == kAnswerYes) {
      EXPECT_EQ(ScriptedStop().requests, 1);
      ASSERT_TRUE(W().FireTimer(POLL_TIMER));  // the worker published the lost terminal
      EXPECT_FALSE(Running(POLL_TIMER));
      EXPECT_FALSE(D().TransferWorkerMayRun());
      EXPECT_EQ(W().Text(IDC_STATUS).find("Upgrade failed!"), 0u) << W().Text(IDC_STATUS);
      EXPECT_TRUE(W().IsVisible(IDC_CANCEL) && W().IsEnabled(IDC_CANCEL));
      EXPECT_FALSE(W().Ended());
    } else {
      EXPECT_EQ(ScriptedStop().requests, 0);
      EXPECT_TRUE(Running(POLL_TIMER));
      // Back on the bus: the exchange goes on and must finish.
      TerminalChange(PXT_DEVICE_ARRIVAL);
      const std::size_t before = NewBoxes().size();
      Request(c.why);
      ASSERT_EQ(NewBoxes().size(), before + 1);
      EXPECT_TRUE(SaysTransferMustFinish(NewBoxes().back()));
    }
    ScriptedStatus() = {};
    TearDown();
  }
}

TEST_F(CloseRequests, TerminationSignalWhileTheTerminalIsAwayEndsTheWaitThenTheWizard) {
  StartScriptedRun();
  Tick({0, 100, UPG_PHASE_DOWNLOAD, 0});
  TerminalChange(PXT_DEVICE_REMOVE_COMPLETE);
  W().RequestClose(CloseRequest::TerminationSignal);
  EXPECT_EQ(ScriptedStop().requests, 1);
  EXPECT_TRUE(NewBoxes().empty());
  EXPECT_FALSE(W().Ended());
  ASSERT_TRUE(W().FireTimer(POLL_TIMER));  // the run ends with the lost terminal
  W().RunPosted();
  EXPECT_TRUE(W().Ended());
  EXPECT_EQ(W().Result(), platform::ui::kIdCancel);
}

TEST_F(CloseRequests, SystemKeptAwakeFromTheStartOfATransferToItsEnd) {
  StartScriptedRun();
  EXPECT_EQ(W().AwakeHolds(), 1);
  EXPECT_EQ(W().AwakeReason(), "A firmware transfer to a card terminal is running");
  Tick({0, 0, UPG_PHASE_PIN_ENTRY, 0});
  Tick({0, 10, UPG_PHASE_DOWNLOAD, 0});
  EXPECT_FALSE(W().AwakeReason().empty());
  EndScriptedTransfer();
  EXPECT_TRUE(W().AwakeReason().empty());
  EXPECT_EQ(W().AwakeHolds(), 1);
}

TEST_F(CloseRequests, FailedTransferReleasesTheSystemAndCancelEndsWithoutQuestion) {
  StartScriptedRun();
  Tick({0, 0, UPG_PHASE_PIN_ENTRY, UPG_ST_PIN_ABORTED});
  EXPECT_TRUE(W().AwakeReason().empty());
  EXPECT_FALSE(D().TransferWorkerMayRun());
  const std::size_t boxes = script_->messageBoxes.size();
  ASSERT_TRUE(W().PressKey(DialogKey::Escape));  // Cancel is offered again
  EXPECT_TRUE(W().Ended());
  EXPECT_EQ(script_->messageBoxes.size(), boxes);
}

// Return clicks the focused button, or else Next or Finish; on the focused
// Cancel (where Next leaves the focus) Return and Space ask first.
TEST_F(CloseRequests, ReturnOnEachPage) {
  Load({Desk()});
  Open(ScriptedTransferLibrary());
  ASSERT_EQ(W().Focus(), IDC_DEVICE_LIST);
  EXPECT_FALSE(W().PressKey(DialogKey::Return));  // no terminal chosen: Next is disabled
  EXPECT_EQ(D().pageIndex(), PAGE_DEVICE);
  ASSERT_TRUE(W().ChooseRow(IDC_DEVICE_LIST, RowOf(kDeskSerial)));
  ASSERT_TRUE(W().PressKey(DialogKey::Return));
  ASSERT_EQ(D().pageIndex(), PAGE_PACKAGE);

  ASSERT_EQ(W().Focus(), IDC_CANCEL);
  const std::size_t boxes = script_->messageBoxes.size();
  for (const DialogKey key : {DialogKey::Return, DialogKey::Space}) {
    script_->messageAnswers.push_back(kAnswerNo);
    ASSERT_TRUE(W().PressKey(key));
    EXPECT_FALSE(W().Ended());
  }
  ASSERT_EQ(script_->messageBoxes.size(), boxes + 2);
  EXPECT_TRUE(IsStopQuestion(script_->messageBoxes[boxes].params));

  // The user picks the package with Search and clicks into the list.
  script_->fileAnswers.push_back(DemoPackage("desk-firmware-3.21.ppu"));
  ASSERT_TRUE(W().Click(IDC_SEARCH));
  W().SetFocus(IDC_PACKAGE_LIST);
  ASSERT_TRUE(W().PressKey(DialogKey::Return));
  ASSERT_EQ(D().pageIndex(), PAGE_BACKUP);

  W().SetFocus(IDC_BACKUP_CHECK);
  ASSERT_TRUE(W().PressKey(DialogKey::Return));
  ASSERT_EQ(D().pageIndex(), PAGE_RUN);
  ASSERT_TRUE(Running(POLL_TIMER));
  EXPECT_FALSE(W().PressKey(DialogKey::Return));  // nothing to go on to while it runs

  ScriptedVersions() = std::make_pair(std::uint32_t{0x0321}, std::uint32_t{0x0105});
  EndScriptedTransfer();
  ASSERT_TRUE(W().IsVisible(IDC_FINISH));
  W().SetFocus(IDC_INFO_FRAME);  // the focus anywhere but on a button
  ASSERT_TRUE(W().PressKey(DialogKey::Return));
  EXPECT_TRUE(W().Ended());
  EXPECT_EQ(W().Result(), platform::ui::kIdOk);
}

// Between two entries of a package Cancel is disabled: Escape asks.
TEST_F(CloseRequests, EscapeWithoutCancelAsks) {
  Load({Desk()});
  Open(ScriptedTransferLibrary());
  ASSERT_TRUE(W().ChooseRow(IDC_DEVICE_LIST, RowOf(kDeskSerial)));
  ASSERT_TRUE(W().Click(IDC_NEXT));
  W().Enable(IDC_CANCEL, false);
  const std::size_t boxes = script_->messageBoxes.size();
  script_->messageAnswers.push_back(kAnswerYes);
  ASSERT_TRUE(W().PressKey(DialogKey::Escape));
  ASSERT_EQ(script_->messageBoxes.size(), boxes + 1);
  EXPECT_TRUE(IsStopQuestion(script_->messageBoxes[boxes].params));
  EXPECT_TRUE(W().Ended());
}

}  // namespace
}  // namespace wizard::runtest
