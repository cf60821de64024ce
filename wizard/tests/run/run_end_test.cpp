// How runs end: the version check after a run, the closing layouts, the next
// entry starting by itself, a terminal that answers late or comes back. The
// transfer is scripted; the terminal is simulated.
#include "run/run_fixture.h"

namespace wizard::runtest {
namespace {

// Ored into a scripted version, this flag makes the dialog read the three low bytes as a dotted
// version, so kDotted | 0x030600 shows as "V 3.6.0" instead of as a BCD number.
constexpr std::uint32_t kDotted = DOTTED_VERSION_FLAG;

class RunEnd : public RunDialog {
 protected:
  // Clicks Finish and checks that the dialog closes with OK, so it must be the last step of a
  // test.
  void ExpectFinishLayout() {
    EXPECT_EQ(W().Text(IDC_HINT), LoadResourceString(99));
    EXPECT_TRUE(W().IsVisible(IDC_HINT));
    EXPECT_TRUE(W().IsVisible(IDC_FINISH));
    EXPECT_TRUE(W().IsEnabled(IDC_FINISH));
    EXPECT_EQ(W().Focus(), IDC_FINISH);
    EXPECT_FALSE(W().IsVisible(IDC_CANCEL));
    EXPECT_FALSE(W().IsVisible(IDC_NEXT));
    EXPECT_FALSE(W().WaitCursor());
    EXPECT_EQ(D().runState(), RUN_STATE_IDLE);
    EXPECT_TRUE(W().Timers().empty());
    ASSERT_TRUE(W().Click(IDC_FINISH));
    EXPECT_EQ(W().Result(), platform::ui::kIdOk);
  }

  // The desk offers upload (attributes 0x07), so Next has to be clicked once on the backup page
  // before the scripted run starts polling.
  void StartDesk() {
    Load({Desk()});
    Open(ScriptedTransferLibrary());
    ChooseTerminalAndPackage(kDeskSerial, DemoPackage("desk-firmware-3.21.ppu"));
    ASSERT_TRUE(W().Click(IDC_NEXT));  // no backup
    ASSERT_TRUE(Running(POLL_TIMER));
  }

  // The desk's run ends while the terminal is still restarting.
  void EndDeskUnanswered() {
    // Withholding versions before the end makes the version query return UPG_E_NO_DEVICE. The
    // dialog then arms the 30000 ms retry timer and keeps the success text in savedMessage for
    // later, instead of concluding at once.
    StartDesk();
    VersionsWithheld() = true;
    EndScriptedTransfer();
    ASSERT_TRUE(Running(VERSION_RETRY_TIMER));
    EXPECT_EQ(W().Timers().at(VERSION_RETRY_TIMER), 30000);
    EXPECT_FALSE(Running(SPINNER_TIMER));
    EXPECT_FALSE(Running(POLL_TIMER));
    EXPECT_EQ(D().runState(), RUN_STATE_FINISHED);
    EXPECT_EQ(W().Text(IDC_STATUS), LoadResourceString(166));
    EXPECT_EQ(D().run().savedMessage, LoadResourceString(167));
  }

  // Counts boxes by their title, so a test can tell that a second entry or a retry did not raise
  // the success box twice.
  std::size_t SuccessBoxes() const {
    std::size_t count = 0;
    for (const auto& box : script_->messageBoxes) count += box.params.title == "Firmware upgrade successful";
    return count;
  }
};

TEST_F(RunEnd, SingleEntrySuccessEndsOnFinish) {
  StartDesk();
  // BCD 0x0321 and 0x0105 read as V3.21 and loader V1.05, the text the after-row shows below.
  ScriptedVersions() = std::make_pair(0x0321u, 0x0105u);
  EndScriptedTransfer();
  EXPECT_EQ(W().Text(IDC_STATUS), "Upgrade successful passed! \n\n Firmware Version: V3.21 ")
      << D().terminal().terminalFirmwareText << " / " << D().package().values.packageFirmwareText << " / "
      << D().loader().loaderUpdateNeeded;
  EXPECT_EQ(W().Text(IDC_ROW_VERSION_AFTER), "V3.21 + Loader V1.05 ");
  EXPECT_EQ(W().Text(IDC_DOWNLOAD_TEXT), "Manifestation: 100%");
  EXPECT_EQ(SuccessBoxes(), 1u);
  EXPECT_EQ(script_->messageBoxes.back().params.text,
            "Congratulations!\n\nThe new firmware is successfully installed to your device.");
  ExpectFinishLayout();
}

TEST_F(RunEnd, TwoFirmwareEntriesRunOneAfterTheOther) {
  Load({Counter()});
  Open(ScriptedTransferLibrary());
  ChooseTerminalAndPackage(kCounterSerial, DemoPackage("counter-full-3.6.0.ppu"));
  // The counter has no upload (0x0D), so no backup page comes between choosing the package and the
  // first run.
  ASSERT_TRUE(Running(POLL_TIMER));  // no upload: the first run starts at once
  EXPECT_EQ(W().Text(IDC_ROW_FILE), "counter-fw-3.6.0.dfu");
  // Set before the first end, so both entries' version checks read firmware 3.6.0 with loader
  // 1.1.0.
  ScriptedVersions() = std::make_pair(kDotted | 0x030600u, kDotted | 0x010100u);

  // The first entry's end starts the second by itself.
  EndScriptedTransfer();
  EXPECT_TRUE(Running(POLL_TIMER));
  EXPECT_EQ(W().Text(IDC_STEP_COUNTER), "(2/2)");
  EXPECT_EQ(W().Text(IDC_ROW_FILE), "counter-data-3.6.0.dfu");
  // While the second entry runs, the dialog is already on the after-run page with one entry left,
  // and no success box has been raised yet.
  EXPECT_EQ(D().pageIndex(), PAGE_AFTER_RUN);
  EXPECT_EQ(D().remainingEntries(), 1);
  EXPECT_EQ(SuccessBoxes(), 0u);

  EndScriptedTransfer();
  EXPECT_EQ(W().Text(IDC_STATUS), "Upgrade successful passed! \n\n Firmware Version: V 3.6.0 ");
  EXPECT_EQ(W().Text(IDC_ROW_VERSION_AFTER), "V 3.6.0  + Loader V 1.1.0 ");
  EXPECT_EQ(SuccessBoxes(), 1u);
  ExpectFinishLayout();
}

TEST_F(RunEnd, SilentTerminalIsAskedAt30And60SecondsThenGivenUp) {
  EndDeskUnanswered();
  // The first firing (the 30 s query) still gets no answer and re-arms the timer. The second
  // firing (at 60 s) gives up with the failure texts.
  ASSERT_TRUE(W().FireTimer(VERSION_RETRY_TIMER));
  ASSERT_TRUE(Running(VERSION_RETRY_TIMER));
  ASSERT_TRUE(W().FireTimer(VERSION_RETRY_TIMER));
  EXPECT_FALSE(Running(VERSION_RETRY_TIMER));
  EXPECT_EQ(W().Text(IDC_STATUS), LoadResourceString(169));
  EXPECT_EQ(BoxTexts().back(), LoadResourceString(159));
  EXPECT_EQ(W().Text(IDC_HINT), LoadResourceString(192));
  EXPECT_TRUE(W().IsVisible(IDC_CANCEL) && W().IsEnabled(IDC_CANCEL));
  EXPECT_FALSE(W().IsVisible(IDC_FINISH));
  EXPECT_FALSE(W().WaitCursor());
  EXPECT_EQ(SuccessBoxes(), 0u);
}

TEST_F(RunEnd, TerminalAnsweringTheRetryEndsOnFinish) {
  EndDeskUnanswered();
  VersionsWithheld() = false;
  ScriptedVersions() = std::make_pair(0x0321u, 0x0105u);
  // With versions answered again, one retry firing is enough to conclude the run as a success.
  ASSERT_TRUE(W().FireTimer(VERSION_RETRY_TIMER));
  EXPECT_EQ(W().Text(IDC_STATUS), "Upgrade successful passed! \n\n Firmware Version: V3.21 ");
  EXPECT_EQ(SuccessBoxes(), 1u);
  ExpectFinishLayout();
}

TEST_F(RunEnd, ReturningTerminalConcludesTheRunAndLaterArrivalsOnlyRefillTheList) {
  EndDeskUnanswered();
  VersionsWithheld() = false;
  ScriptedVersions() = std::make_pair(0x0321u, 0x0105u);
  ASSERT_EQ(bus_->Unplug("desk"), "");
  ASSERT_EQ(bus_->Plug("desk"), "");
  // The terminal arriving again concludes the run itself, so the retry timer is stopped without
  // ever firing.
  DeliverUntil([&] { return D().runState() == RUN_STATE_IDLE; });
  EXPECT_TRUE(D().run().versionShown);
  EXPECT_FALSE(Running(VERSION_RETRY_TIMER));
  const std::string concluded = W().Text(IDC_STATUS);
  EXPECT_EQ(concluded, "Upgrade successful passed! \n\n Firmware Version: V3.21 ");
  // On this path the after-row names the firmware only, with no loader part, unlike a run
  // concluded through the version query.
  EXPECT_EQ(W().Text(IDC_ROW_VERSION_AFTER), "V3.21");
  EXPECT_TRUE(W().IsVisible(IDC_FINISH));

  // Later notifications refill the list and change nothing else.
  const std::size_t boxes = script_->messageBoxes.size();
  // After the run has ended, unplugging and plugging again only empty and refill the device list.
  // The status text and the message boxes stay as they were.
  ASSERT_EQ(bus_->Unplug("desk"), "");
  DeliverUntil([&] { return W().RowCount(IDC_DEVICE_LIST) == 0; });
  EXPECT_EQ(W().RowCount(IDC_DEVICE_LIST), 0);
  ASSERT_EQ(bus_->Plug("desk"), "");
  DeliverUntil([&] { return W().RowCount(IDC_DEVICE_LIST) == 1; });
  EXPECT_EQ(W().RowCount(IDC_DEVICE_LIST), 1);
  EXPECT_EQ(W().Text(IDC_STATUS), concluded);
  EXPECT_EQ(script_->messageBoxes.size(), boxes);
  EXPECT_TRUE(W().IsVisible(IDC_FINISH));
}

TEST_F(RunEnd, OlderFirmwareOnTheReturningTerminalIsAFailure) {
  EndDeskUnanswered();
  VersionsWithheld() = false;
  // The terminal comes back with 0x0320, older than the package's 3.21, so the arrival concludes
  // the run as a failure and shows no Finish button.
  ScriptedVersions() = std::make_pair(0x0320u, 0x0105u);
  ASSERT_EQ(bus_->Unplug("desk"), "");
  ASSERT_EQ(bus_->Plug("desk"), "");
  DeliverUntil([&] { return D().runState() == RUN_STATE_IDLE; });
  EXPECT_EQ(W().Text(IDC_STATUS), "Upgrade failed! \n\n Firmware Version: V3.20 ");
  EXPECT_EQ(W().Text(IDC_HINT), LoadResourceString(192));
  EXPECT_TRUE(W().IsVisible(IDC_CANCEL) && W().IsEnabled(IDC_CANCEL));
  EXPECT_FALSE(W().IsVisible(IDC_FINISH));
}

// The result is 1 when the second version is newer, -1 when it is older and 0 when they are equal.
// For 0x0399 against 0x0400, the high bytes 03 and 04 already decide it as 1, whatever the low
// bytes hold.
TEST(CompareBcdVersions, SignOfTheDifferenceByteByByte) {
  EXPECT_EQ(CompareBcdVersions(0x0321, 0x0321), 0);
  EXPECT_EQ(CompareBcdVersions(0x0320, 0x0321), 1);
  EXPECT_EQ(CompareBcdVersions(0x0321, 0x0320), -1);
  EXPECT_EQ(CompareBcdVersions(0x0399, 0x0400), 1);
  EXPECT_EQ(CompareBcdVersions(0x0400, 0x0399), -1);
}

}  // namespace
}  // namespace wizard::runtest
