// Whole upgrades as a user runs them: the wizard on the real Qt window
// (offscreen) with the device library's exports, against a voxa-sim daemon
// started for the test on its own socket and COM folder. The user's clicks,
// file choices and box answers are played on the widgets; the event loop runs
// for real (5 ms poll, 250 ms animation, device changes from the bus) within a
// bound. What the terminal runs at the end is asked from the daemon itself.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "artwork.h"
#include "bus_notifications.h"
#include "control_ids.h"
#include "pxtdfu/testing/library_seams.h"
#include "qt/qt_user.h"
#include "qt_window.h"
#include "resources.h"
#include "sim/testing/sim_daemon.h"
#include "upgrade_dialog.h"

namespace wizard {
DeviceLibrary ExportedDeviceLibrary();

namespace {

using testing::App;
using testing::ModalAnswerer;
using testing::RunEventsUntil;

constexpr int kRunBoundMs = 120000;  // a whole upgrade; normally a few seconds

// Short detach, poll and restart times, so that a run takes seconds.
std::string QuickDfu(int transferSize = 1024) {
  return R"("transferSize": )" + std::to_string(transferSize) +
         R"(, "detachTimeout": 100, "pollTimeout": 1, "manifestPollTimeout": 5, "reenumerationDelay": 20)";
}

// The demo's desk terminal (BCD 3.20 under the vendor driver, upload
// capable), answering the detach with the given status words; dfu: the DFU
// side's timing fields; faults: the simulator's faults object.
std::string DeskScenario(const std::string& detachAnswers, const std::string& dfu = QuickDfu(),
                         const std::string& faults = "{}") {
  return std::string(R"({"terminals": [{"name": "desk", "serial": "0123456789ABCDEF", "attach": "driver",
    "productId": "0x1300", "firmware": "3.20", "loader": "1.05", "brand": "NOVTM", "model": 530, "build": 1042,
    "dfu": {"attributes": "0x07", )") +
         dfu + R"(}, "detachAnswers": )" + detachAnswers + R"(, "faults": )" + faults + "}]}";
}

// The demo package's 64 KiB image in blocks of 1024 bytes with 40 ms of busy
// time after each: a download of seconds, time for the user to press keys.
std::string SlowDownloadDfu() {
  return R"("transferSize": 1024, "detachTimeout": 100, "pollTimeout": 40, "manifestPollTimeout": 5,
    "reenumerationDelay": 20)";
}

// The demo's counter terminal (dotted 3.5.1, loader 1.0.4), as a network
// adapter or under the vendor driver. On the network its own loopback
// address keeps its port 9700 apart from other tests' terminals.
std::string CounterScenario(bool network) {
  const unsigned pid = static_cast<unsigned>(::getpid());
  const std::string address = "127.97." + std::to_string((pid >> 8) % 250 + 1) + "." + std::to_string(pid % 250 + 1);
  const std::string attachment =
      network ? R"("attach": "network", "network": {"instance": "0012", "dhcp": true, "dhcpServer": ")" + address + "\"}"
              : std::string(R"("attach": "driver")");
  return R"({"terminals": [{"name": "counter", "serial": "00a1b2c3d4e5f601", )" + attachment +
         R"(, "productId": "0x1310", "firmware": "3.5.1", "loader": "1.0.4", "brand": "NOVTM",
    "model": 530, "build": 2207, "dfu": {"attributes": "0x0F", )" +
         QuickDfu() + R"(}, "detachAnswers": ["6941", "9000"]}]})";
}

std::string DemoPackage(const char* name) { return std::string(VOXA_DEMO_PACKAGES) + "/" + name; }

// The text value of a field of the daemon's state object ("" when absent).
std::string TextField(const std::string& json, const std::string& field) {
  const std::string key = "\"" + field + "\":";
  std::size_t at = json.find(key);
  if (at == std::string::npos) return "";
  at = json.find('"', at + key.size());
  const std::size_t end = json.find('"', at + 1);
  return at == std::string::npos || end == std::string::npos ? "" : json.substr(at + 1, end - at - 1);
}

long NumberField(const std::string& json, const std::string& field) {
  const std::string key = "\"" + field + "\":";
  const std::size_t at = json.find(key);
  return at == std::string::npos ? -1 : std::strtol(json.c_str() + at + key.size(), nullptr, 10);
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    answerer_.emplace();
  }

  void TearDown() override {
    window_.reset();
    dialog_.reset();
    EXPECT_TRUE(pxt::WaitForLibraryThreads(std::chrono::seconds(60)));
    daemon_.reset();
    ::unsetenv("VOXA_DEVICE_BUS");
  }

  // The daemon with the scenario, and the wizard opened on it as the program
  // opens it.
  void Open(const std::string& scenario) {
    daemon_ = std::make_unique<simtest::SimDaemon>(VOXA_SIM_EXE, scenario);
    ASSERT_TRUE(daemon_->Ready());
    ::setenv("VOXA_DEVICE_BUS", ("sim:" + daemon_->Socket()).c_str(), 1);
    environment_.library = ExportedDeviceLibrary();
    environment_.notifications = &notifications_;
    environment_.systemLanguage = [] { return std::uint16_t{0x0409}; };
    environment_.configFileName = "/nonexistent/PXTUpgrade.ini";
    dialog_ = std::make_unique<CPXTUpgradeDlg>(environment_);
    window_ = std::make_unique<platform::ui::QtWindow>(DialogResource(IDD_PXTUPGRADE_DIALOG), *dialog_, &DrawArtwork);
    dialog_->OnInitDialog(*window_);
    window_->show();
  }

  QWidget* Control(int id) { return window_->ControlWidget(id); }
  void Click(int id) {
    auto* button = qobject_cast<QAbstractButton*>(Control(id));
    ASSERT_NE(button, nullptr) << id;
    ASSERT_TRUE(button->isVisible() && button->isEnabled()) << "control " << id << " cannot be clicked";
    button->click();
  }

  // Device page: the user clicks the terminal's row.
  void SelectTerminal(const std::string& serial) {
    auto* list = qobject_cast<QTreeWidget*>(Control(IDC_DEVICE_LIST));
    QTreeWidgetItem* row = nullptr;
    ASSERT_TRUE(RunEventsUntil(
        [&] {
          for (int i = 0; i < list->topLevelItemCount() && row == nullptr; ++i) {
            if (list->topLevelItem(i)->text(2).compare(QString::fromStdString(serial), Qt::CaseInsensitive) == 0) {
              row = list->topLevelItem(i);
            }
          }
          return row != nullptr;
        },
        10000))
        << serial << " not listed";
    list->setCurrentItem(row);
  }

  // Next, then the package chosen through Search's file dialog, then Next.
  void ChoosePackage(const std::string& package) {
    Click(IDC_NEXT);
    ASSERT_EQ(dialog_->pageIndex(), PAGE_PACKAGE);
    answerer_->files.push_back(QString::fromStdString(package));
    Click(IDC_SEARCH);
    ASSERT_EQ(dialog_->packagePath(), package);
    Click(IDC_NEXT);
  }

  // Backup page: the box ticked and the file chosen through Search.
  void ChooseBackup(const std::filesystem::path& file) {
    ASSERT_EQ(dialog_->pageIndex(), PAGE_BACKUP);
    Click(IDC_BACKUP_CHECK);
    answerer_->files.push_back(QString::fromStdString(file.string()));
    Click(IDC_SEARCH);
    ASSERT_EQ(dialog_->backupPath(), file.string());
  }

  bool Shown(int id) { return Control(id)->isVisible() && Control(id)->isEnabled(); }

  // The status block's code once every thread of the library has ended.
  std::uint32_t StatusCodeOnceEnded() {
    EXPECT_TRUE(pxt::WaitForLibraryThreads(std::chrono::seconds(60)));
    std::uint32_t uploaded = 0, percent = 0, phase = 0, status = 0;
    GetUpgradeStatus(&uploaded, &percent, &phase, &status);
    return status;
  }

  bool Idle() { return dialog_->runState() == RUN_STATE_IDLE && !dialog_->busy(); }
  // Finish, or Cancel with nothing running any more.
  bool ClosingLayout() {
    return Idle() && (Shown(IDC_FINISH) || (Shown(IDC_CANCEL) && !Control(IDC_NEXT)->isVisible()));
  }
  // Between two entries Next is offered: on the page after a run, then on the
  // next entry's backup choice.
  bool NextEntryOffered() {
    const int page = dialog_->pageIndex();
    return Idle() && (page == PAGE_BACKUP || page == PAGE_AFTER_RUN) && Shown(IDC_NEXT);
  }

  // Lets the runs go on until the wizard shows its closing layout, pressing
  // Next (no backup) whenever the next entry's backup choice is offered.
  bool RunToClosingLayout() {
    for (int step = 0; step < 12; ++step) {
      if (!RunEventsUntil([&] { return ClosingLayout() || NextEntryOffered(); }, kRunBoundMs)) return false;
      if (ClosingLayout()) return true;
      ++nextEntryPresses_;
      Click(IDC_NEXT);
    }
    return false;
  }

  // `voxa-sim ctl state NAME`: the terminal as the simulator sees it.
  std::string TerminalState(const std::string& name) {
    const simtest::CtlOutput state = daemon_->Ctl({"state", name});
    EXPECT_EQ(state.exitCode, 0) << state.err;
    return state.out;
  }

  // The desk terminal's upgrade to 3.21 with a backup, up to the start of
  // the run; returns the backup file chosen.
  std::filesystem::path StartDeskUpgradeWithBackup(const std::string& detachAnswers, int transferSize = 1024) {
    Open(DeskScenario(detachAnswers, QuickDfu(transferSize)));
    const std::filesystem::path backup = std::filesystem::path(daemon_->Root()) / "desk.bak";
    SelectTerminal("0123456789ABCDEF");
    ChoosePackage(DemoPackage("desk-firmware-3.21.ppu"));
    ChooseBackup(backup);
    Click(IDC_NEXT);
    return backup;
  }

  std::optional<ModalAnswerer> answerer_;  // made once the application exists
  BusNotifications notifications_;
  WizardEnvironment environment_;
  std::unique_ptr<simtest::SimDaemon> daemon_;
  std::unique_ptr<CPXTUpgradeDlg> dialog_;
  std::unique_ptr<platform::ui::QtWindow> window_;
  int nextEntryPresses_ = 0;
};

// Upload blocks of 1024 bytes make a backup of several blocks; 4096 one short
// block.
class BackupEndToEnd : public EndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(BackupEndToEnd, BcdTerminalUpgradedWithBackupEndsOnFinish) {
  const std::filesystem::path backup = StartDeskUpgradeWithBackup("[\"9000\"]", GetParam());

  ASSERT_TRUE(RunToClosingLayout()) << window_->Text(IDC_STATUS);
  EXPECT_TRUE(Shown(IDC_FINISH)) << window_->Text(IDC_STATUS);
  EXPECT_EQ(window_->Text(IDC_STATUS), "Upgrade successful passed! \n\n Firmware Version: V3.21 ");
  // Both labels can be read: the backup's byte count above the download's end.
  EXPECT_EQ(window_->Text(IDC_UPLOAD_TEXT), "Upload: 4000 byte");
  EXPECT_EQ(window_->Text(IDC_DOWNLOAD_TEXT), "Manifestation: 100%");
  EXPECT_TRUE(Control(IDC_UPLOAD_TEXT)->isVisible() && Control(IDC_DOWNLOAD_TEXT)->isVisible());
  EXPECT_FALSE(Control(IDC_UPLOAD_TEXT)->geometry().intersects(Control(IDC_DOWNLOAD_TEXT)->geometry()));
  if (GetParam() == 1024) testing::SaveScreenshot(*window_, "run-page-after-backup-en");

  const std::string after = TerminalState("desk");
  EXPECT_EQ(TextField(after, "mode"), "application") << after;
  EXPECT_EQ(TextField(after, "firmware"), "3.21") << after;
  EXPECT_EQ(NumberField(after, "uploads"), 1) << after;
  // The backup holds the whole image the terminal ran before (4000 bytes).
  ASSERT_TRUE(std::filesystem::exists(backup));
  EXPECT_EQ(std::filesystem::file_size(backup), 4000u + 16u);  // image and DFU suffix

  Click(IDC_FINISH);
  EXPECT_FALSE(window_->isVisible());
}

INSTANTIATE_TEST_SUITE_P(TransferSizes, BackupEndToEnd, ::testing::Values(1024, 4096));

// The user aborts the PIN entry at the terminal: the wizard ends on Cancel,
// the terminal keeps its firmware and the chosen backup file is left as it is.
TEST_F(EndToEnd, PinAbortedAtTheTerminalEndsOnCancelWithNothingLost) {
  const std::filesystem::path backup = StartDeskUpgradeWithBackup("[\"6401\"]");

  ASSERT_TRUE(RunToClosingLayout()) << window_->Text(IDC_STATUS);
  EXPECT_FALSE(Control(IDC_FINISH)->isVisible());
  EXPECT_TRUE(Shown(IDC_CANCEL));
  EXPECT_EQ(window_->Text(IDC_STATUS).rfind("Upgrade failed! ", 0), 0u) << window_->Text(IDC_STATUS);
  EXPECT_NE(std::find(answerer_->boxTexts.begin(), answerer_->boxTexts.end(),
                      "User aborted PIN entry via card terminal! "),
            answerer_->boxTexts.end());

  const std::string after = TerminalState("desk");
  EXPECT_EQ(TextField(after, "mode"), "application") << after;
  EXPECT_EQ(TextField(after, "firmware"), "3.20") << after;
  EXPECT_EQ(NumberField(after, "downloadedBytes"), 0) << after;
  const bool backupMade = std::filesystem::exists(backup);
  const auto backupSize = backupMade ? std::filesystem::file_size(backup) : 0;

  Click(IDC_CANCEL);
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(std::filesystem::exists(backup), backupMade);
  if (backupMade) {
    EXPECT_EQ(std::filesystem::file_size(backup), backupSize);
  }
}

// A dotted-version terminal, on the network or under the vendor driver (which
// reports BCD values for it), through the package with
// Pretreatment, Bootloader and two Firmware entries: its loader is not listed,
// so all four runs follow one another; before each further entry the user
// is offered the backup choice again and presses Next.
class DottedEndToEnd : public EndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(DottedEndToEnd, DottedTerminalThroughMultiEntryPackageEndsOnFinish) {
  Open(CounterScenario(GetParam()));
  SelectTerminal("00a1b2c3d4e5f601");
  ChoosePackage(DemoPackage("counter-full-3.6.0.ppu"));
  if (dialog_->pageIndex() == PAGE_BACKUP) Click(IDC_NEXT);  // no backup

  ASSERT_TRUE(RunToClosingLayout()) << window_->Text(IDC_STATUS) << "\n" << TerminalState("counter");
  EXPECT_TRUE(Shown(IDC_FINISH)) << window_->Text(IDC_STATUS);
  EXPECT_EQ(window_->Text(IDC_STATUS), "Upgrade successful passed! \n\n Firmware Version: V 3.6.0 ");
  EXPECT_GE(nextEntryPresses_, 3);  // at least once before each further entry
  EXPECT_EQ(window_->Text(IDC_STEP_COUNTER), "(4/4)");

  const std::string after = TerminalState("counter");
  EXPECT_EQ(TextField(after, "mode"), "application") << after;
  EXPECT_EQ(TextField(after, "firmware"), "3.6.0") << after;
  EXPECT_EQ(TextField(after, "loader"), "1.1.0") << after;

  Click(IDC_FINISH);
  EXPECT_FALSE(window_->isVisible());
}

// The desk terminal's upgrade without backup, on a download slow enough to
// act during it; waits until the download shows its first percent.
class DuringDownload : public EndToEnd {
 protected:
  void StartSlowDownload() {
    Open(DeskScenario("[\"9000\"]", SlowDownloadDfu()));
    SelectTerminal("0123456789ABCDEF");
    ChoosePackage(DemoPackage("desk-firmware-3.21.ppu"));
    ASSERT_EQ(dialog_->pageIndex(), PAGE_BACKUP);
    Click(IDC_NEXT);  // no backup
    ASSERT_TRUE(RunEventsUntil([&] { return Control(IDC_PROGRESS)->isVisible(); }, kRunBoundMs))
        << window_->Text(IDC_STATUS);
    const std::string label = window_->Text(IDC_DOWNLOAD_TEXT);
    ASSERT_NE(label, "Download: 100 %") << "the download was over before the test could act";
  }

  // The terminal runs 3.21 once the worker has ended.
  void ExpectNewFirmware() {
    ASSERT_TRUE(pxt::WaitForLibraryThreads(std::chrono::seconds(60)));
    std::string after;
    ASSERT_TRUE(RunEventsUntil(
        [&] {
          after = TerminalState("desk");
          return TextField(after, "mode") == "application";
        },
        10000))
        << after;
    EXPECT_EQ(TextField(after, "firmware"), "3.21") << after;
  }

  int MustFinishBoxes() const {
    return static_cast<int>(std::count_if(answerer_->boxTexts.begin(), answerer_->boxTexts.end(), [](const auto& t) {
      return t.find("closes only when the transfer has ended") != std::string::npos;
    }));
  }
};

// Escape and the close box (also Alt+F4: the window manager's close) during
// the download say that the transfer must finish; it does, and the wizard
// offers Finish.
TEST_F(DuringDownload, EscapeAndTheCloseBoxLetTheTransferFinish) {
  StartSlowDownload();
  testing::PressKey(window_.get(), Qt::Key_Escape);
  ASSERT_TRUE(RunEventsUntil([&] { return MustFinishBoxes() == 1; }, 5000));
  EXPECT_TRUE(window_->isVisible());
  window_->close();
  ASSERT_TRUE(RunEventsUntil([&] { return MustFinishBoxes() == 2; }, 5000));
  EXPECT_TRUE(window_->isVisible());

  ASSERT_TRUE(RunToClosingLayout()) << window_->Text(IDC_STATUS);
  EXPECT_TRUE(Shown(IDC_FINISH)) << window_->Text(IDC_STATUS);
  EXPECT_EQ(window_->Text(IDC_STATUS), "Upgrade successful passed! \n\n Firmware Version: V3.21 ");
  ExpectNewFirmware();
}

// SIGTERM during the download: the transfer finishes, then the wizard ends.
TEST_F(DuringDownload, TerminationSignalEndsTheWizardAfterTheTransfer) {
  StartSlowDownload();
  window_->RouteTerminationSignals();
  ASSERT_EQ(::raise(SIGTERM), 0);
  QApplication::processEvents();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(dialog_->TransferWorkerMayRun());
  ASSERT_TRUE(RunEventsUntil([&] { return !window_->isVisible(); }, kRunBoundMs)) << window_->Text(IDC_STATUS);
  EXPECT_FALSE(dialog_->TransferWorkerMayRun());
  EXPECT_EQ(MustFinishBoxes(), 0);
  ExpectNewFirmware();
}

// The terminal asks for its administrator PIN and nobody enters it: the user
// stops the wizard, which stops the transfer and ends at once; the terminal
// stays in application mode with its firmware, never asked to leave it
// successfully, although its PIN is entered later.
TEST_F(EndToEnd, StoppingDuringThePinDialogueLeavesTheTerminalUntouched) {
  // Idle-screen answers for twenty seconds, then the PIN entered.
  std::string answers = "[";
  for (int i = 0; i < 20; ++i) answers += "\"6941\", ";
  Open(DeskScenario(answers + "\"9000\"]"));
  SelectTerminal("0123456789ABCDEF");
  ChoosePackage(DemoPackage("desk-firmware-3.21.ppu"));
  Click(IDC_NEXT);  // no backup
  const std::string prompt = LoadResourceString(184);
  ASSERT_TRUE(RunEventsUntil([&] { return window_->Text(IDC_STATUS).find(prompt) != std::string::npos; }, 10000))
      << window_->Text(IDC_STATUS);
  EXPECT_FALSE(Shown(IDC_CANCEL));  // only Escape and the close box remain

  // First the user thinks better of it, then stops.
  answerer_->questionAnswers = {QMessageBox::No, QMessageBox::Yes};
  window_->close();
  ASSERT_TRUE(RunEventsUntil([&] { return answerer_->questionAnswers.size() == 1; }, 5000));
  EXPECT_TRUE(window_->isVisible());
  testing::PressKey(window_.get(), Qt::Key_Escape);
  ASSERT_TRUE(RunEventsUntil([&] { return !window_->isVisible(); }, 5000));
  EXPECT_TRUE(dialog_->TransferWorkerMayRun());

  EXPECT_EQ(StatusCodeOnceEnded(), UPG_ST_PIN_ABORTED);
  const std::string after = TerminalState("desk");
  EXPECT_EQ(TextField(after, "mode"), "application") << after;
  EXPECT_EQ(TextField(after, "firmware"), "3.20") << after;
  EXPECT_EQ(NumberField(after, "generation"), 0) << after;
  EXPECT_EQ(NumberField(after, "downloadedBytes"), 0) << after;
  EXPECT_EQ(after.find("-> 90 00"), std::string::npos) << after;
}

// The terminal accepts, leaves for its loader and never appears there: the
// user stops the wait, which ends at once with "device lost" shown, Cancel
// offered; nothing was sent to the terminal.
TEST_F(EndToEnd, StoppingTheWaitForALoaderThatNeverAppearsShowsTheFailure) {
  Open(DeskScenario(R"(["9000"])", QuickDfu(), R"({"neverReturns": true})"));
  SelectTerminal("0123456789ABCDEF");
  ChoosePackage(DemoPackage("desk-firmware-3.21.ppu"));
  Click(IDC_NEXT);  // no backup
  ASSERT_TRUE(RunEventsUntil([&] { return dialog_->terminalAway(); }, 10000)) << window_->Text(IDC_STATUS);

  answerer_->questionAnswers = {QMessageBox::Yes};
  testing::PressKey(window_.get(), Qt::Key_Escape);
  // The terminal gives no version: the failure stands without a version read.
  ASSERT_TRUE(RunEventsUntil([&] { return !dialog_->TransferWorkerMayRun() && Shown(IDC_CANCEL); }, 10000))
      << window_->Text(IDC_STATUS);
  EXPECT_TRUE(answerer_->questionAnswers.empty());
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(Control(IDC_NEXT)->isVisible());
  EXPECT_EQ(window_->Text(IDC_STATUS).rfind("Upgrade failed!", 0), 0u) << window_->Text(IDC_STATUS);

  EXPECT_EQ(StatusCodeOnceEnded(), UPG_ST_DEVICE_LOST);
  const std::string after = TerminalState("desk");
  EXPECT_EQ(TextField(after, "firmware"), "3.20") << after;
  EXPECT_EQ(NumberField(after, "downloadedBytes"), 0) << after;
}

// Return walks the pages: on the list to the package page, on the package
// list to the backup choice, on the backup check box into the run, and at the
// end (the focus on Finish) out of the wizard.
// A transfer broke off and left the desk in its loader (dfuERROR, a name
// with "DFU" and no version): it is listed with its marker and a package
// brings it back to application mode with the new firmware.
TEST_F(EndToEnd, TerminalWaitingInItsLoaderIsRecoveredWithAPackage) {
  Open(R"({"terminals": [{"name": "desk", "serial": "0123456789ABCDEF", "attach": "driver", "productId": "0x1300",
    "firmware": "3.20", "loader": "1.05", "brand": "NOVTM", "model": 530, "build": 1042,
    "dfu": {"attributes": "0x07", )" + QuickDfu() + R"(}, "faults": {"startState": "dfuERROR"}}]})");
  SelectTerminal("0123456789ABCDEF");
  auto* list = qobject_cast<QTreeWidget*>(Control(IDC_DEVICE_LIST));
  ASSERT_NE(list->currentItem(), nullptr);
  EXPECT_TRUE(list->currentItem()->text(1).contains("(waits in its loader for firmware)"))
      << list->currentItem()->text(1).toStdString();
  ASSERT_TRUE(RunEventsUntil([&] { return Shown(IDC_NEXT); }, 10000));
  EXPECT_EQ(window_->Text(IDC_ROW_VERSION_BEFORE), "(waits in its loader for firmware)");
  testing::SaveScreenshot(*window_, "device-page-recovery-en");

  ChoosePackage(DemoPackage("desk-firmware-3.21.ppu"));
  if (dialog_->pageIndex() == PAGE_BACKUP) Click(IDC_NEXT);  // no backup
  ASSERT_TRUE(RunToClosingLayout()) << window_->Text(IDC_STATUS);
  EXPECT_TRUE(Shown(IDC_FINISH)) << window_->Text(IDC_STATUS);
  EXPECT_EQ(window_->Text(IDC_STATUS).rfind("Upgrade successful passed!", 0), 0u) << window_->Text(IDC_STATUS);

  const std::string after = TerminalState("desk");
  EXPECT_EQ(TextField(after, "mode"), "application") << after;
  EXPECT_EQ(TextField(after, "firmware"), "3.21") << after;
  Click(IDC_FINISH);
}

TEST_F(EndToEnd, ReturnOnEachPage) {
  Open(DeskScenario("[\"9000\"]"));
  SelectTerminal("0123456789ABCDEF");
  testing::PressKey(Control(IDC_DEVICE_LIST), Qt::Key_Return);
  ASSERT_EQ(dialog_->pageIndex(), PAGE_PACKAGE);
  answerer_->files.push_back(QString::fromStdString(DemoPackage("desk-firmware-3.21.ppu")));
  Click(IDC_SEARCH);
  testing::PressKey(Control(IDC_PACKAGE_LIST), Qt::Key_Return);
  ASSERT_EQ(dialog_->pageIndex(), PAGE_BACKUP);
  testing::PressKey(Control(IDC_BACKUP_CHECK), Qt::Key_Return);
  ASSERT_EQ(dialog_->pageIndex(), PAGE_RUN);
  ASSERT_TRUE(RunToClosingLayout()) << window_->Text(IDC_STATUS);
  ASSERT_TRUE(Shown(IDC_FINISH));
  testing::PressKey(Control(IDC_FINISH), Qt::Key_Return);
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(TextField(TerminalState("desk"), "firmware"), "3.21");
}

INSTANTIATE_TEST_SUITE_P(Attachments, DottedEndToEnd, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Network" : "VendorDriver");
                         });

}  // namespace
}  // namespace wizard
