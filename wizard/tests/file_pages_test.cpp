// The package and backup pages: choosing files, Next with good and bad
// packages, and the backup choice.
#include <gtest/gtest.h>

#include <fstream>

#include "builtin_messages.h"
#include "control_ids.h"
#include "resources.h"
#include "support/sim_terminals.h"
#include "support/wizard_harness.h"

namespace wizard {
namespace {

using platform::ui::MessageIcon;
using testing::Harness;

// Walks the wizard to the package page against one simulated terminal and lets each test count
// only the message boxes it causes. The harness exists from construction, in English unless
// replaced, but is opened only in OpenOnPackagePage, after the simulated terminal is on the bus.
// Packages are written into dir, which the fixture owns.
class FilePages : public ::testing::Test {
 protected:
  // A BCD terminal under the vendor driver (the library reports no model for
  // it: type 0); its DFU attributes decide whether it can upload.
  void OpenOnPackagePage(const char* attributes = "0x0B") {
    // The attributes text is placed inside the dfu object of the terminal description.
    sim = std::make_unique<testing::SimTerminals>(testing::ScenarioJson({testing::TerminalJson(
        "desk", "0123456789ABCDEF",
        std::string(R"("product":"VOXA 530 M V.03.19","dfu":{"attributes":")") + attributes + "\"}")}));
    ASSERT_TRUE(sim->Ready()) << sim->Error();
    H().Open();
    ASSERT_TRUE(H().w().ChooseRow(IDC_DEVICE_LIST, 0));
    ASSERT_TRUE(H().w().Click(IDC_NEXT));
    ASSERT_EQ(H().dialog->pageIndex(), PAGE_PACKAGE);
    // Everything shown so far, start boxes included, is counted here, so NewBoxes starts empty on
    // the package page.
    boxes = H().w().MessageBoxes().size();
  }
  // Writes a package named fileName into dir for the given terminal type. "0" matches the type 0
  // reported for this terminal, while another type triggers the product message. Without files the
  // package's list is empty, which the reader refuses.
  std::string Package(const std::string& fileName, const std::string& terminalType = "0",
                      bool withFiles = true) {
    std::vector<testing::PackageFile> files;
    // One firmware entry whose image carries firmware 0x0320 and loader 0x0105. After acceptance
    // these appear as packageFirmwareBcd and packageLoaderBcd.
    if (withFiles) files.push_back({"fw.dfu", "Firmware", testing::OlderLayoutImage(0x0320, 0x0105)});
    return testing::WritePackage(dir.path, fileName, terminalType, files);
  }
  // Chooses path with Search and presses Next.
  void ChooseAndNext(const std::string& path) {
    // Queued before the click: Search takes the next queued answer, and an empty queue makes the
    // dialog come back cancelled.
    H().script->fileAnswers.push_back(path);
    ASSERT_TRUE(H().w().Click(IDC_SEARCH));
    ASSERT_TRUE(H().w().Click(IDC_NEXT));
  }
  std::vector<platform::ui::ShownMessageBox> NewBoxes() const {
    // Copies the boxes past the recorded count. Tests that act more than once reset boxes before
    // each action so earlier boxes are not counted.
    return {H().w().MessageBoxes().begin() + static_cast<std::ptrdiff_t>(boxes), H().w().MessageBoxes().end()};
  }
  void ExpectStillOnPackagePage() {
    EXPECT_EQ(H().dialog->pageIndex(), PAGE_PACKAGE);
    EXPECT_TRUE(H().w().IsVisible(IDC_PACKAGE_LIST));
    EXPECT_TRUE(H().w().IsVisible(IDC_SEARCH));
    EXPECT_TRUE(H().w().IsEnabled(IDC_NEXT));
    EXPECT_EQ(H().w().Text(IDC_HEADING), LoadResourceString(171 + H().dialog->languageOffset()));
  }
  testing::TempDir dir;
  std::unique_ptr<testing::SimTerminals> sim;
  std::unique_ptr<Harness> harness = std::make_unique<Harness>();
  Harness& H() const { return *harness; }
  std::size_t boxes = 0;
};

TEST_F(FilePages, SearchCancelledChangesNothingAndChoosingTwiceAddsTwice) {
  OpenOnPackagePage();
  ASSERT_TRUE(H().w().Click(IDC_SEARCH));  // cancelled: the queue is empty
  EXPECT_EQ(H().w().ItemCount(IDC_PACKAGE_LIST), 0);
  EXPECT_EQ(H().dialog->packagePath(), "");
  // The open dialog filters on .ppu, requires an existing file and starts in a directory that is
  // not empty.
  ASSERT_EQ(H().w().FileDialogs().size(), 1u);
  const auto& params = H().w().FileDialogs()[0].params;
  EXPECT_FALSE(params.save);
  EXPECT_EQ(params.defaultExtension, "ppu");
  EXPECT_EQ(params.initialName, "*.ppu");
  EXPECT_EQ(params.filter, "PPU Files (*.ppu) |*.ppu|All Files (*.*) |*.*||");
  EXPECT_TRUE(params.fileMustExist && params.hideReadOnly);
  EXPECT_FALSE(params.startDirectory.empty());

  // The same path chosen twice adds two list items. Each new item becomes selected, and the file
  // row shows only the part after the last separator.
  H().script->fileAnswers = {std::string("/data/fw/FW3.20.ppu"), std::string("/data/fw/FW3.20.ppu")};
  ASSERT_TRUE(H().w().Click(IDC_SEARCH));
  ASSERT_TRUE(H().w().Click(IDC_SEARCH));
  EXPECT_EQ(H().w().Control(IDC_PACKAGE_LIST).items,
            (std::vector<std::string>{"/data/fw/FW3.20.ppu", "/data/fw/FW3.20.ppu"}));
  EXPECT_EQ(H().w().SelectedItem(IDC_PACKAGE_LIST), 1);
  EXPECT_EQ(H().dialog->packagePath(), "/data/fw/FW3.20.ppu");
  EXPECT_EQ(H().w().Text(IDC_ROW_FILE), "FW3.20.ppu");
  // Choosing reads nothing from the package: its firmware value is 0 here and is filled only when
  // Next accepts the package.
  EXPECT_EQ(H().dialog->package().values.packageFirmwareBcd, 0);

  // A backslash path, so the file row must also split on backslashes.
  H().script->fileAnswers = {std::string("C:\\fw\\old.ppu")};
  ASSERT_TRUE(H().w().Click(IDC_SEARCH));
  // Item 0 has the same path as the current one, so packagePath does not change; item 2 switches
  // to the third file.
  ASSERT_TRUE(H().w().ChooseItem(IDC_PACKAGE_LIST, 0));
  EXPECT_EQ(H().dialog->packagePath(), "/data/fw/FW3.20.ppu");
  ASSERT_TRUE(H().w().ChooseItem(IDC_PACKAGE_LIST, 2));
  EXPECT_EQ(H().w().Text(IDC_ROW_FILE), "old.ppu");
}

// Next with nothing chosen shows one error with built-in English text and stays on the page.
TEST_F(FilePages, NextWithoutPackageAsksForOne) {
  OpenOnPackagePage();
  ASSERT_TRUE(H().w().Click(IDC_NEXT));
  const auto shown = NewBoxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].params.text, "Please choose a download file!");
  EXPECT_EQ(shown[0].params.title, "VOXA Firmware-Upgrade");
  EXPECT_EQ(shown[0].params.icon, MessageIcon::Error);
  ExpectStillOnPackagePage();
}

TEST_F(FilePages, RefusedPackagesStayOnThePackagePage) {
  OpenOnPackagePage();
  const std::string garbage = (dir.path / "garbage.ppu").string();
  std::ofstream(garbage) << "not a package";
  // Under another file name the entries decrypt wrongly.
  const std::string renamed = (dir.path / "renamed.ppu").string();
  // The package is written under one name and then renamed, so the name used to decrypt its
  // entries no longer matches.
  std::filesystem::rename(Package("FW3.20.ppu"), renamed);
  // The reader refuses a package whose file list holds no entry.
  const std::string empty = Package("empty.ppu", "0", false);
  for (const std::string& path : {garbage, renamed, empty}) {
    SCOPED_TRACE(path);
    // Reset for each path so each iteration counts only its own box, message 160.
    boxes = H().w().MessageBoxes().size();
    ChooseAndNext(path);
    const auto shown = NewBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].params.text, LoadResourceString(160));
    EXPECT_EQ(shown[0].params.title, "VOXA_Firmware_Upgrade");
    ExpectStillOnPackagePage();
  }
}

// 0x0C07 is Austrian German; the product message comes in whatever language LanguageOf gives for
// it. A fresh harness is set and sim is reset and rebuilt, so each pass starts with one terminal
// and an unopened dialog.
TEST_F(FilePages, PackageForAnotherProductGivesTheProductMessage) {
  for (const std::uint16_t langId : {std::uint16_t{0x0409}, std::uint16_t{0x0C07}}) {
    harness = std::make_unique<Harness>(langId);
    sim.reset();
    OpenOnPackagePage();
    // A package for type 520 does not match the type 0 terminal.
    ChooseAndNext(Package("FW_520.ppu", "520"));
    const auto shown = NewBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].params.text, ProductMessageBox(LanguageOf(langId)).text);
    EXPECT_EQ(shown[0].params.icon, MessageIcon::Information);
    EXPECT_TRUE(shown[0].params.systemModal);
    ExpectStillOnPackagePage();
  }
}

TEST_F(FilePages, AcceptedPackageLeadsToTheBackupChoice) {
  OpenOnPackagePage();
  ChooseAndNext(Package("FW3.20.ppu"));
  EXPECT_TRUE(NewBoxes().empty());
  EXPECT_EQ(H().dialog->pageIndex(), PAGE_BACKUP);
  EXPECT_EQ(H().w().Text(IDC_HEADING), LoadResourceString(173));
  EXPECT_TRUE(H().w().IsVisible(IDC_BACKUP_CHECK));
  EXPECT_FALSE(H().w().IsVisible(IDC_BACKUP_LIST));
  EXPECT_FALSE(H().w().IsVisible(IDC_SEARCH));
  EXPECT_FALSE(H().w().IsVisible(IDC_PACKAGE_LIST));
  // One firmware entry in the package: the counter shows step 1 of 1 and packageRunCount is 1.
  EXPECT_EQ(H().w().Text(IDC_STEP_COUNTER), "(1/1)");
  EXPECT_EQ(H().dialog->package().values.packageFirmwareBcd, 0x0320);
  EXPECT_EQ(H().dialog->package().values.packageLoaderBcd, 0x0105);
  EXPECT_EQ(H().dialog->package().packageRunCount, 1);
  EXPECT_NE(H().dialog->package().currentEntry, nullptr);
  // With attributes 0x0B the terminal reports upload capability 2 and the backup choice is
  // offered. With 0x09, below, it is skipped.
  EXPECT_EQ(H().dialog->terminal().uploadCapability, 2u);
  EXPECT_FALSE(H().w().WaitCursor());
}

// Without upload the backup choice is skipped. pageIndex still reads PAGE_BACKUP, yet the run has
// started, no backup path is set, and the file and version rows show the package's entry.
TEST_F(FilePages, TerminalThatCannotUploadGoesStraightToTheRunPage) {
  OpenOnPackagePage("0x09");  // download and detach, no upload
  ChooseAndNext(Package("FW3.20.ppu"));
  EXPECT_EQ(H().dialog->pageIndex(), PAGE_BACKUP);
  // The run page ran the checks: this older-layout image fails the format check.
  EXPECT_EQ(H().w().MessageBoxes().back().params.text, "Unexpected firmware format");
  EXPECT_FALSE(H().w().IsVisible(IDC_BACKUP_CHECK));
  EXPECT_FALSE(H().w().IsVisible(IDC_BACKUP_LIST));
  EXPECT_EQ(H().dialog->backupPath(), "");
  EXPECT_EQ(H().dialog->runState(), RUN_STATE_RUNNING);
  EXPECT_EQ(H().w().Text(IDC_ROW_FILE), "fw.dfu");
  // The versions as the run page prints them, spacing included; loader 0x0105 reads as 1.5.
  EXPECT_EQ(H().w().Text(IDC_ROW_PACKAGE_VERSION), "V 3.20  + Loader V 1.5 ");
}

TEST_F(FilePages, BackupChoice) {
  OpenOnPackagePage();
  ChooseAndNext(Package("FW3.20.ppu"));
  ASSERT_EQ(H().dialog->pageIndex(), PAGE_BACKUP);

  // Ticked with an empty list: list and Search shown, no path, Next refuses.
  ASSERT_TRUE(H().w().ToggleCheck(IDC_BACKUP_CHECK));
  EXPECT_TRUE(H().w().IsVisible(IDC_BACKUP_LIST));
  EXPECT_TRUE(H().w().IsVisible(IDC_SEARCH));
  EXPECT_EQ(H().dialog->backupPath(), "");
  // Counting restarts so that only the upload-file reminder is seen.
  boxes = H().w().MessageBoxes().size();
  ASSERT_TRUE(H().w().Click(IDC_NEXT));
  ASSERT_EQ(NewBoxes().size(), 1u);
  EXPECT_EQ(NewBoxes()[0].params.text, "Please choose an upload file!");
  EXPECT_EQ(H().dialog->pageIndex(), PAGE_BACKUP);
  EXPECT_TRUE(H().w().IsEnabled(IDC_NEXT));

  // Choose a backup file; the working directory is kept.
  const auto before = std::filesystem::current_path();
  H().script->fileAnswers = {(dir.path / "terminal.bak").string()};
  ASSERT_TRUE(H().w().Click(IDC_SEARCH));
  const auto& params = H().w().FileDialogs().back().params;
  // A save dialog with no overwrite prompt; the chosen path becomes backupPath at once.
  EXPECT_TRUE(params.save && params.noOverwritePrompt);
  EXPECT_EQ(params.defaultExtension, "bak");
  EXPECT_EQ(params.filter, "PPU Backup Files (*.bak) |*.bak|All Files (*.*) |*.*||");
  EXPECT_EQ(H().dialog->backupPath(), (dir.path / "terminal.bak").string());
  EXPECT_EQ(std::filesystem::current_path(), before);

  // Unticking clears the path; ticking again takes the selected item back.
  ASSERT_TRUE(H().w().ToggleCheck(IDC_BACKUP_CHECK));
  EXPECT_EQ(H().dialog->backupPath(), "");
  EXPECT_FALSE(H().w().IsVisible(IDC_BACKUP_LIST));
  EXPECT_FALSE(H().w().IsVisible(IDC_SEARCH));
  ASSERT_TRUE(H().w().ToggleCheck(IDC_BACKUP_CHECK));
  EXPECT_EQ(H().dialog->backupPath(), (dir.path / "terminal.bak").string());

  // With a backup path set, Next opens the run page, whose checks reject this older-layout image.
  ASSERT_TRUE(H().w().Click(IDC_NEXT));
  EXPECT_EQ(H().dialog->pageIndex(), PAGE_RUN);
  EXPECT_FALSE(H().w().IsVisible(IDC_BACKUP_CHECK));
  EXPECT_EQ(H().w().MessageBoxes().back().params.text, "Unexpected firmware format");
}

// Unticked, Next goes to the run page without asking for a backup file.
TEST_F(FilePages, UntickedBackupBoxGoesOnToTheRun) {
  OpenOnPackagePage();
  ChooseAndNext(Package("FW3.20.ppu"));
  ASSERT_TRUE(H().w().Click(IDC_NEXT));
  EXPECT_EQ(H().dialog->pageIndex(), PAGE_RUN);
  EXPECT_EQ(H().dialog->backupPath(), "");
}

}  // namespace
}  // namespace wizard
