// Terminals an interrupted transfer left in their loader, and what the page
// shows when the chosen terminal goes or comes back with new firmware: real
// transfers of the device library to simulated terminals.
#include "builtin_messages.h"
#include "run/run_fixture.h"

namespace wizard::runtest {
namespace {

// The desk after a transfer that broke off: back in its loader, its name
// holding "DFU" and no version, in dfuERROR as the broken download left it.
sim::TerminalConfig StrandedDesk() {
  sim::TerminalConfig c = Desk();
  c.faults.startState = 10;    // dfuERROR
  c.faults.startStatus = 0x0E;  // errUNKNOWN
  return c;
}

class Recovery : public RunDialog {
 protected:
  std::string Firmware(const std::string& name) {
    std::string text;
    bus_->Inspect(name, [&](const sim::Terminal& t) { text = t.Firmware().Text(); });
    return text;
  }
  sim::Mode Mode(const std::string& name) {
    sim::Mode mode = sim::Mode::Dfu;
    bus_->Inspect(name, [&](const sim::Terminal& t) { mode = t.CurrentPresence().mode; });
    return mode;
  }
};

TEST_F(Recovery, TerminalWaitingInItsLoaderIsListedMarkedAndRecoveredWithAPackage) {
  Load({StrandedDesk()});
  Open();
  const int row = RowOf(kDeskSerial);
  ASSERT_GE(row, 0) << "the terminal in its loader is not listed";
  const std::string product = W().CellText(IDC_DEVICE_LIST, row, 1);
  EXPECT_NE(product.find("DFU"), std::string::npos) << product;
  EXPECT_NE(product.find("(waits in its loader for firmware)"), std::string::npos) << product;

  const std::size_t boxes = script_->messageBoxes.size();
  ASSERT_TRUE(W().ChooseRow(IDC_DEVICE_LIST, row));
  EXPECT_EQ(script_->messageBoxes.size(), boxes) << "no version error for a terminal that cannot report one";
  EXPECT_EQ(W().Text(IDC_ROW_VERSION_BEFORE), "(waits in its loader for firmware)");
  EXPECT_EQ(W().Text(IDC_ROW_PRODUCT).find("waits"), std::string::npos) << "the product row names the product only";
  EXPECT_TRUE(W().IsEnabled(IDC_NEXT));
  EXPECT_TRUE(D().terminal().waitsInLoader);
  EXPECT_TRUE(D().terminal().terminalInDfuMode);
  EXPECT_FALSE(D().terminal().partnerBrand);

  ASSERT_TRUE(W().Click(IDC_NEXT));
  script_->fileAnswers.push_back(DemoPackage("desk-firmware-3.21.ppu"));
  ASSERT_TRUE(W().Click(IDC_SEARCH));
  ASSERT_TRUE(W().Click(IDC_NEXT));
  if (!Running(POLL_TIMER)) {
    ASSERT_TRUE(W().Click(IDC_NEXT));  // no backup
  }
  ASSERT_TRUE(Running(POLL_TIMER)) << (BoxTexts().empty() ? "" : BoxTexts().back());
  ASSERT_TRUE(CompleteRuns("desk"));

  EXPECT_EQ(Firmware("desk"), "3.21");
  EXPECT_EQ(Mode("desk"), sim::Mode::Application);
  EXPECT_EQ(W().Text(IDC_STATUS).rfind("Upgrade successful passed!", 0), 0u) << W().Text(IDC_STATUS);
  EXPECT_FALSE(D().terminal().waitsInLoader);
  EXPECT_EQ(W().Text(IDC_ROW_PRODUCT).find("DFU"), std::string::npos) << W().Text(IDC_ROW_PRODUCT);
}

TEST_F(Recovery, DottedTerminalLeftInDfuModeIsRetried) {
  // Its name still carries both versions, so it stays listed and is read as
  // before; the retry must not trip over the state the broken transfer left.
  sim::TerminalConfig stranded = Counter();
  stranded.faults.startState = 10;    // dfuERROR
  stranded.faults.startStatus = 0x0E;  // errUNKNOWN
  Load({stranded});
  Open();
  ChooseTerminalAndPackage(kCounterSerial, DemoPackage("counter-firmware-3.6.0.ppu"));
  if (!Running(POLL_TIMER)) {
    ASSERT_TRUE(W().Click(IDC_NEXT));
  }
  EXPECT_FALSE(D().terminal().waitsInLoader);
  EXPECT_TRUE(D().terminal().terminalInDfuMode);
  ASSERT_TRUE(Running(POLL_TIMER)) << (BoxTexts().empty() ? "" : BoxTexts().back());
  ASSERT_TRUE(CompleteRuns("counter"));
  EXPECT_EQ(Firmware("counter"), "3.6.0");
  EXPECT_EQ(Mode("counter"), sim::Mode::Application);
}

TEST_F(Recovery, TheProductCheckStillRefusesAPackageForAnotherProduct) {
  sim::TerminalConfig stranded = StrandedDesk();
  stranded.brand = "DEZRV";  // sold under the partner brand: no package of ours fits it
  Load({stranded});
  Open();
  ChooseTerminalAndPackage(kDeskSerial, DemoPackage("desk-firmware-3.21.ppu"));
  if (!Running(POLL_TIMER) && W().IsVisible(IDC_BACKUP_CHECK)) W().Click(IDC_NEXT);
  EXPECT_FALSE(Running(POLL_TIMER));
  ASSERT_FALSE(script_->messageBoxes.empty());
  EXPECT_EQ(script_->messageBoxes.back().params.title, ProductMessageBox(Language::English).title);
  EXPECT_EQ(Mode("desk"), sim::Mode::Dfu);
  EXPECT_EQ(Firmware("desk"), "3.20");
}

TEST_F(Recovery, UnpluggingTheSelectedTerminalClearsItsRowsAndDisablesNext) {
  Load({Desk(), Counter()});
  Open();
  ASSERT_TRUE(W().ChooseRow(IDC_DEVICE_LIST, RowOf(kDeskSerial)));
  ASSERT_TRUE(W().IsEnabled(IDC_NEXT));

  // Another terminal leaving keeps the choice.
  ASSERT_EQ(bus_->Unplug("counter"), "");
  DeliverUntil([&] { return RowOf(kCounterSerial) < 0; });
  ASSERT_LT(RowOf(kCounterSerial), 0);
  EXPECT_TRUE(W().IsEnabled(IDC_NEXT));
  EXPECT_EQ(W().Text(IDC_ROW_DEVICE_ID), kDeskSerial);

  ASSERT_EQ(bus_->Unplug("desk"), "");
  DeliverUntil([&] { return W().RowCount(IDC_DEVICE_LIST) == 0; });
  ASSERT_EQ(W().RowCount(IDC_DEVICE_LIST), 0);
  EXPECT_FALSE(W().IsEnabled(IDC_NEXT));
  EXPECT_FALSE(W().IsVisible(IDC_HINT));
  for (int control : {IDC_ROW_PRODUCT, IDC_ROW_DEVICE_ID, IDC_ROW_VERSION_BEFORE}) EXPECT_EQ(W().Text(control), "");
  EXPECT_EQ(D().terminal().DeviceIdText(), "");
  EXPECT_EQ(D().terminal().selectedRow, 0);
}

TEST_F(Recovery, ProductRowNamesTheNewVersionAfterARun) {
  Load({Counter()});
  Open();
  ChooseTerminalAndPackage(kCounterSerial, DemoPackage("counter-firmware-3.6.0.ppu"));
  if (!Running(POLL_TIMER)) {
    ASSERT_TRUE(W().Click(IDC_NEXT));
  }
  ASSERT_TRUE(Running(POLL_TIMER)) << (BoxTexts().empty() ? "" : BoxTexts().back());
  EXPECT_NE(W().Text(IDC_ROW_PRODUCT).find("V 3.5.1"), std::string::npos) << W().Text(IDC_ROW_PRODUCT);
  ASSERT_TRUE(CompleteRuns("counter"));
  ASSERT_EQ(Firmware("counter"), "3.6.0");
  EXPECT_NE(W().Text(IDC_ROW_PRODUCT).find("RTM V 3.6.0"), std::string::npos) << W().Text(IDC_ROW_PRODUCT);
  EXPECT_EQ(W().Text(IDC_ROW_PRODUCT), D().terminal().product);
}

}  // namespace
}  // namespace wizard::runtest
