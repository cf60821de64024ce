// The run monitor's display, driven by a status block the test scripts: the
// terminal is simulated, the transfer itself stands still.
#include "run/run_fixture.h"

namespace wizard::runtest {
namespace {

class Monitor : public RunDialog {
 protected:
  // The desk terminal on the run page with a scripted transfer; with a
  // backup file when asked.
  void StartScriptedRun(bool backup) {
    Load({Desk()});
    DeviceLibrary library = CoreLibrary();
    library.getStatus = &ScriptedGetStatus;
    library.startUpgrade = &AcceptedStart;
    Open(library);
    ChooseTerminalAndPackage(kDeskSerial, DemoPackage("desk-firmware-3.21.ppu"));
    if (backup) {
      ASSERT_TRUE(W().ToggleCheck(IDC_BACKUP_CHECK));
      script_->fileAnswers.push_back((Dir() / "desk.bak").string());
      ASSERT_TRUE(W().Click(IDC_SEARCH));
    }
    ASSERT_TRUE(W().Click(IDC_NEXT));
    ASSERT_TRUE(Running(POLL_TIMER));
  }

  void Tick(StatusValues values) {
    ScriptedStatus() = values;
    ASSERT_TRUE(W().FireTimer(POLL_TIMER));
  }

  std::string Text(int englishId) const { return LoadResourceString(englishId); }
  std::string Status() { return W().Text(IDC_STATUS); }
  std::string Label() { return W().Text(IDC_DOWNLOAD_TEXT); }

  void ExpectCancelLayout() {
    EXPECT_EQ(W().Text(IDC_HINT), Text(192));
    EXPECT_TRUE(W().IsVisible(IDC_HINT));
    EXPECT_TRUE(W().IsVisible(IDC_CANCEL));
    EXPECT_TRUE(W().IsEnabled(IDC_CANCEL));
    EXPECT_EQ(W().Focus(), IDC_CANCEL);
    EXPECT_FALSE(W().IsVisible(IDC_FINISH));
    EXPECT_FALSE(W().IsVisible(IDC_NEXT));
    EXPECT_FALSE(Running(POLL_TIMER));
    EXPECT_FALSE(Running(SPINNER_TIMER));
    EXPECT_FALSE(W().WaitCursor());
    EXPECT_EQ(D().runState(), RUN_STATE_IDLE);
  }
};

TEST_F(Monitor, PhasesPinPromptsProgressAndManifestation) {
  StartScriptedRun(true);
  EXPECT_EQ(W().Text(IDC_UPLOAD_TEXT), "Upload: 0 byte");

  // The administrator PIN: the plain prompt, the idle-screen and wrong-PIN
  // hints in front of it, and the preparation text once the terminal accepts.
  Tick({0, 0, UPG_PHASE_PIN_ENTRY, 0});
  EXPECT_EQ(Status(), Text(184));
  Tick({0, 0, UPG_PHASE_PIN_ENTRY, UPG_ST_HINT_IDLE_SCREEN});
  EXPECT_EQ(Status(), Text(185) + Text(184));
  Tick({0, 0, UPG_PHASE_PIN_ENTRY, UPG_ST_HINT_WRONG_PIN});
  EXPECT_EQ(Status(), Text(186) + Text(184));
  Tick({0, 0, UPG_PHASE_PREPARE, 0});
  EXPECT_EQ(Status(), Text(162));

  // The backup: its byte counter on every tick.
  Tick({1024, 0, UPG_PHASE_UPLOAD, 0});
  EXPECT_EQ(Status(), Text(163));
  EXPECT_EQ(W().Text(IDC_UPLOAD_TEXT), "Upload: 1024 byte");
  EXPECT_FALSE(W().IsVisible(IDC_DOWNLOAD_TEXT));
  Tick({4000, 0, UPG_PHASE_UPLOAD, 0});
  EXPECT_EQ(W().Text(IDC_UPLOAD_TEXT), "Upload: 4000 byte");

  // The download: bar and label appear, the upload label keeps its count.
  Tick({4000, 0, UPG_PHASE_DOWNLOAD, 0});
  EXPECT_EQ(Status(), Text(164));
  EXPECT_TRUE(W().IsVisible(IDC_PROGRESS));
  EXPECT_TRUE(W().IsVisible(IDC_DOWNLOAD_TEXT));
  EXPECT_EQ(W().Text(IDC_UPLOAD_TEXT), "Upload: 4000 byte");
  Tick({4000, 42, UPG_PHASE_DOWNLOAD, 0});
  EXPECT_EQ(Label(), "Download: 42 %");
  EXPECT_EQ(W().Control(IDC_PROGRESS).position, 42);

  // 100 %: the installation starts; the manifestation display climbs by
  // ticks towards 99 % and never reaches 100 % by itself.
  Tick({4000, 100, UPG_PHASE_DOWNLOAD, 0});
  EXPECT_EQ(Label(), "Download: 100 %");
  EXPECT_TRUE(D().run().installationStarted);
  std::vector<std::string> labels;
  for (int tick = 0; tick < 12000; ++tick) {
    Tick({4000, 100, UPG_PHASE_DOWNLOAD, 0});
    if (Label() != (labels.empty() ? "Download: 100 %" : labels.back())) labels.push_back(Label());
  }
  ASSERT_GE(labels.size(), 90u);
  EXPECT_EQ(labels.front(), "Manifestation: 1 %");
  EXPECT_EQ(labels.back(), "Manifestation: 99 %");
  for (std::size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(labels[i], "Manifestation: " + std::to_string(i + 1) + " %");

  // Meanwhile the spinner types the installation text.
  ASSERT_TRUE(W().FireTimer(SPINNER_TIMER));
  EXPECT_EQ(Status().substr(0, 1), Text(165).substr(0, 1));
  ASSERT_TRUE(W().FireTimer(SPINNER_TIMER));
  EXPECT_EQ(Status().substr(0, 2), Text(165).substr(0, 2));

  // Done: the label shows 100 %. The terminal still runs 3.20, not the
  // package's 3.21: the version check turns the run into a failure.
  Tick({4000, 100, UPG_PHASE_DONE, 0});
  EXPECT_EQ(Label(), "Manifestation: 100%");
  EXPECT_EQ(W().Control(IDC_PROGRESS).position, 100);
  EXPECT_EQ(Status(), Text(168) + "\n\n Firmware Version: V3.20 ");
  EXPECT_EQ(W().Text(IDC_ROW_VERSION_AFTER), "V3.20");
  ExpectCancelLayout();
  EXPECT_EQ(BoxTexts().size(), 3u);  // only the start boxes: no success box
}

TEST_F(Monitor, FailureStatusShowsItsBoxAndTheCancelLayout) {
  struct Case {
    std::uint32_t status;
    std::string box;
  };
  const Case cases[] = {
      {UPG_ST_PIN_ABORTED, "User aborted PIN entry via card terminal! "},
      {UPG_ST_TIMEOUT, "HOST detected unexpected timeout value."},
      {0xDF550001u, "Some patient data could remain in the terminal, please make sure it is deleted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    TearDown();
    script_ = std::make_shared<platform::ui::Script>();
    StartScriptedRun(false);
    Tick({0, 0, UPG_PHASE_PIN_ENTRY, 0});
    Tick({0, 0, UPG_PHASE_PIN_ENTRY, c.status});
    EXPECT_EQ(BoxTexts().back(), c.box);
    EXPECT_EQ(D().run().failedStatus, c.status);
    EXPECT_EQ(Status(), Text(168) + "\n\n Firmware Version: V3.20 ");
    ExpectCancelLayout();
    // Cancel ends the wizard.
    ASSERT_TRUE(W().Click(IDC_CANCEL));
    EXPECT_TRUE(W().Ended());
    EXPECT_EQ(W().Result(), platform::ui::kIdCancel);
  }
}

}  // namespace
}  // namespace wizard::runtest
