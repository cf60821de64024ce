// The run page's checks on simulated terminals: every outcome a terminal or a
// package can bring, with its message, page and buttons.
#include "run/run_fixture.h"

#include <functional>

#include "ppu/test_image.h"
#include "support/wizard_harness.h"

namespace wizard::runtest {
namespace {

using ChainRows = RunDialog;

TEST_F(ChainRows, OutcomesOfTheChecksOnTheRunPage) {
  struct Row {
    const char* name;
    sim::TerminalConfig terminal;
    const char* package;
    bool unplugBeforeRun;  // the terminal leaves while the backup page is shown
    std::string box;       // the last message box
    int pageAfter;
    bool nextEnabled;
  };
  auto olderDesk = Desk();
  olderDesk.firmware = *sim::Version::Parse("3.19");
  auto desk = Desk();
  desk.dfu.attributes = 0x02 | 0x04;  // uploads, but cannot download
  auto counterInLoader = Counter();
  counterInLoader.loader = *sim::Version::Parse("1.0.4");
  counterInLoader.faults.startState = 2;  // running its loader: dfuIDLE
  const Row rows[] = {
      {"firmware not in the supported list", olderDesk, "desk-firmware-3.21.ppu", false,
       "Your device's current version cannot be upgraded with this PPU package.", PAGE_RUN, false},
      {"terminal removed before the run", Desk(), "desk-firmware-3.21.ppu", true, "The selected device was removed!",
       PAGE_DEVICE, false},  // the emptied list leaves nothing to select
      {"terminal cannot download", desk, "desk-firmware-3.21.ppu", false, "Device does not support downloading!",
       PAGE_RUN, false},
      {"loader mode with a loader not listed", counterInLoader, "counter-full-3.6.0.ppu", false,
       "For the selected upgrade-file, make sure that the device is in \"Stationär\" mode!", PAGE_BACKUP, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    script_ = std::make_shared<platform::ui::Script>();
    Load({row.terminal});
    Open();
    ChooseTerminalAndPackage(row.terminal.serial, DemoPackage(row.package));
    if (D().pageIndex() == PAGE_BACKUP && W().IsVisible(IDC_BACKUP_CHECK)) {
      if (row.unplugBeforeRun) {
        ASSERT_EQ(bus_->Unplug(row.terminal.name), "");
        for (int i = 0; i < 1000 && W().RowCount(IDC_DEVICE_LIST) != 0; ++i) {
          W().RunPosted();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      ASSERT_TRUE(W().Click(IDC_NEXT));
    }
    ASSERT_FALSE(BoxTexts().empty());
    EXPECT_EQ(BoxTexts().back().substr(0, row.box.size()), row.box);
    EXPECT_EQ(D().pageIndex(), row.pageAfter);
    EXPECT_EQ(W().IsEnabled(IDC_NEXT), row.nextEnabled);
    EXPECT_TRUE(W().IsEnabled(IDC_CANCEL));
    EXPECT_FALSE(Running(POLL_TIMER));
    EXPECT_FALSE(W().WaitCursor());
    if (row.pageAfter != PAGE_DEVICE) {
      EXPECT_EQ(W().Text(IDC_STATUS), "Upgrade failed! ");
      EXPECT_EQ(W().Text(IDC_HEADING), "Device firmware upgrade:");
      EXPECT_EQ(W().Text(IDC_HINT), "Click \"Cancel\" to close the wizard.");
      EXPECT_TRUE(W().IsVisible(IDC_HINT));
    }
  }
}

// The attribute query as a terminal that changed since it answered it: the
// backup page offers a backup that the transfer start then refuses.
std::uint32_t UploadClaimed(const char* id, std::uint32_t length, std::uint32_t* attributes) {
  const std::uint32_t result = ::GetDFUAttributes(id, length, attributes);
  *attributes |= 0x02;
  return result;
}

// Firmware 3.21 for the desk terminal with a PPU header of kind 1.
ppu::ImageSpec DeskImage() {
  ppu::ImageSpec params;
  params.firmwareVersion = ppu::DottedVersion(3, 21, 0);
  params.buildNumber = 1100;
  params.bodySize = 4096;
  params.bcdDevice = 0x0321;
  params.productId = 0x1300;
  return params;
}

TEST_F(ChainRows, RefusalsOfMadePackagesAndOfTheTransferStart) {
  enum class Before { Nothing, UnplugUnnoticed, AskBackup };
  struct Row {
    const char* name;
    std::function<void(sim::TerminalConfig&)> terminal;  // changes to the desk terminal with firmware 3.19
    const char* catalogVersion;
    std::function<void(ppu::ImageSpec&)> image;
    bool corruptBody;  // one body byte changed after the suffix's CRC was computed
    Before before;
    std::string box;
    platform::ui::MessageIcon icon;
    int pageAfter;
    bool nextEnabled;
    bool runIdle;  // the run marker goes back to idle and another page is shown
  };
  using platform::ui::MessageIcon;
  const auto asIs = [](auto&) {};
  const Row rows[] = {
      {"catalog version 3", asIs, "3", asIs, false, Before::Nothing, "Bad catalog version", MessageIcon::Warning,
       PAGE_RUN, false, false},
      {"catalog version 1 with a PPU header", asIs, "1", asIs, false, Before::Nothing, "Unexpected firmware format",
       MessageIcon::Warning, PAGE_RUN, false, false},
      {"image CRC wrong", asIs, "2", asIs, true, Before::Nothing, "Download file CRC does not match!",
       MessageIcon::Error, PAGE_RUN, false, false},
      {"suffix of another vendor", asIs, "2", [](ppu::ImageSpec& s) { s.vendorId = 0x1234; }, false,
       Before::Nothing, "Vendor ID does not match!", MessageIcon::Error, PAGE_PACKAGE, true, true},
      {"terminal gone before the device list heard of it", asIs, "2", asIs, false, Before::UnplugUnnoticed,
       "HOST can't connect with the selected device!", MessageIcon::Error, PAGE_DEVICE, true, true},
      {"suffix for another product: no such terminal to open", asIs, "2",
       [](ppu::ImageSpec& s) { s.productId = 0x1310; }, false, Before::Nothing, "No device available!",
       MessageIcon::Error, PAGE_RUN, false, false},
      {"no DFU functional descriptor", [](sim::TerminalConfig& c) { c.faults.noFunctionalDescriptor = true; }, "2",
       asIs, false, Before::Nothing, "Host can't get the required descriptor!", MessageIcon::Error,
       PAGE_BACKUP, false, false},  // no upload to offer: the run page is shown from the backup step
      {"backup asked of a terminal without upload", [](sim::TerminalConfig& c) { c.dfu.attributes = 0x05; }, "2",
       asIs, false, Before::AskBackup, "Device does not support uploading!", MessageIcon::Error, PAGE_BACKUP, true,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    script_ = std::make_shared<platform::ui::Script>();
    sim::TerminalConfig terminal = Desk();
    terminal.firmware = *sim::Version::Parse("3.19");
    row.terminal(terminal);
    ppu::ImageSpec params = DeskImage();
    row.image(params);
    ppu::Bytes image = ppu::MakeTestImage(params);
    if (row.corruptBody) image[image.size() / 2] ^= 0xFF;
    const std::string package =
        wizard::testing::WritePackage(Dir(), "desk-made.ppu", "0", {{"desk-made.dfu", "Firmware", image}}, row.catalogVersion);
    ASSERT_FALSE(package.empty());
    Load({terminal});
    DeviceLibrary library = CoreLibrary();
    if (row.before == Before::AskBackup) library.getAttributes = &UploadClaimed;
    Open(library);
    const std::size_t boxesBefore = script_->messageBoxes.size();  // the start boxes
    ChooseTerminalAndPackage(terminal.serial, package);
    // Without a readable functional descriptor no backup is offered and the
    // run has started already.
    const bool backupOffered = W().IsVisible(IDC_BACKUP_CHECK);
    ASSERT_TRUE(backupOffered || row.before == Before::Nothing);
    if (row.before == Before::UnplugUnnoticed) {
      ASSERT_EQ(bus_->Unplug(terminal.name), "");
    }
    if (row.before == Before::AskBackup) {
      ASSERT_TRUE(W().ToggleCheck(IDC_BACKUP_CHECK));
      script_->fileAnswers.push_back((Dir() / "desk.bak").string());
      ASSERT_TRUE(W().Click(IDC_SEARCH));
    }
    if (backupOffered) {
      ASSERT_TRUE(W().Click(IDC_NEXT));
    }

    ASSERT_EQ(script_->messageBoxes.size(), boxesBefore + 1) << (BoxTexts().empty() ? "" : BoxTexts().back());
    EXPECT_EQ(BoxTexts().back(), row.box);
    EXPECT_EQ(script_->messageBoxes.back().params.icon, row.icon);
    EXPECT_EQ(D().pageIndex(), row.pageAfter);
    EXPECT_EQ(W().IsEnabled(IDC_NEXT), row.nextEnabled);
    EXPECT_TRUE(W().IsEnabled(IDC_CANCEL));
    EXPECT_EQ(D().runState() == RUN_STATE_IDLE, row.runIdle);
    EXPECT_FALSE(Running(POLL_TIMER));
    EXPECT_FALSE(W().WaitCursor());
    if (!row.runIdle) {  // the run page stays, as the failure left it
      EXPECT_EQ(W().Text(IDC_STATUS), "Upgrade failed! ");
      EXPECT_EQ(W().Text(IDC_HEADING), "Device firmware upgrade:");
      EXPECT_EQ(W().Text(IDC_HINT), "Click \"Cancel\" to close the wizard.");
      EXPECT_TRUE(W().IsVisible(IDC_HINT));
    }
    if (row.before == Before::AskBackup) {
      EXPECT_FALSE(W().IsVisible(IDC_STATUS));
    }
  }
}

TEST_F(ChainRows, SuccessfulStartShowsTheMonitorAndItsTimers) {
  Load({Desk()});
  Open();
  ChooseTerminalAndPackage(kDeskSerial, DemoPackage("desk-firmware-3.21.ppu"));
  ASSERT_TRUE(W().Click(IDC_NEXT));  // backup box not ticked
  EXPECT_EQ(D().pageIndex(), PAGE_RUN);
  EXPECT_EQ(W().Text(IDC_HEADING), "Device firmware upgrade is running:");
  EXPECT_EQ(W().Timers().at(POLL_TIMER), 5);
  EXPECT_EQ(W().Timers().at(SPINNER_TIMER), 250);
  EXPECT_EQ(W().Text(IDC_DOWNLOAD_TEXT), "Download: 0 %");
  EXPECT_TRUE(W().IsVisible(IDC_DOWNLOAD_TEXT));
  EXPECT_TRUE(W().IsVisible(IDC_SPINNER));
  EXPECT_EQ(W().Text(IDC_SPINNER), "--");
  // The status text carries the terminal's version as read for this run.
  EXPECT_EQ(W().Text(IDC_STATUS), LoadResourceString(162) + "\n\n Firmware Version: V3.20 ");
  EXPECT_FALSE(W().IsEnabled(IDC_NEXT));
  EXPECT_FALSE(W().IsEnabled(IDC_CANCEL));
  EXPECT_TRUE(W().WaitCursor());
  EXPECT_TRUE(PollToEnd());
}

TEST_F(ChainRows, EntriesTheTerminalDoesNotNeedArePassedOver) {
  // The loader 1.1.0 is listed: Pretreatment and Bootloader are passed over,
  // the first Firmware entry is sent and two runs remain to count.
  Load({Counter()});
  Open();
  ChooseTerminalAndPackage(kCounterSerial, DemoPackage("counter-full-3.6.0.ppu"));
  EXPECT_EQ(D().pageIndex(), PAGE_RUN);
  EXPECT_EQ(W().Text(IDC_STEP_COUNTER), "1/2");
  EXPECT_EQ(D().package().packageRunCount, 2);
  EXPECT_EQ(W().Text(IDC_ROW_FILE), "counter-fw-3.6.0.dfu");
  EXPECT_TRUE(Running(POLL_TIMER));
  EXPECT_TRUE(PollToEnd());
}

}  // namespace
}  // namespace wizard::runtest
