// The run page's checks on simulated terminals: every outcome a terminal or a
// package can bring, with its message, page and buttons.
#include "run/run_fixture.h"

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
