// The pages and their controls: the table of which page owns which control,
// entering each page on the scripted window, and the chosen terminal kept as
// the device page's own record while the list around it is refilled.
#include "page_controls.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <set>

#include "control_ids.h"
#include "resources.h"
#include "support/sim_terminals.h"
#include "support/wizard_harness.h"

namespace wizard {
namespace {

using platform::ui::ScriptedWindow;
using testing::Harness;
using testing::ScenarioJson;
using testing::SimTerminals;
using testing::TerminalJson;

const platform::ui::DialogTemplate& Dialog90() { return DialogResource(IDD_PXTUPGRADE_DIALOG); }

// The pages a control can be shown on: entering PAGE_NEXT_ENTRY is entering
// the backup page.
constexpr int kPages[] = {PAGE_DEVICE, PAGE_PACKAGE, PAGE_BACKUP, PAGE_RUN, PAGE_NEXT_ENTRY, PAGE_AFTER_RUN};
int Shown(int page) { return page == PAGE_NEXT_ENTRY ? PAGE_BACKUP : page; }

// Every control another page owns is hidden; the page's own that it always
// shows are visible.
void ExpectOnlyItsControls(const ScriptedWindow& w, int page) {
  for (const PageControl& control : PageControls()) {
    if (control.pages == kSharedControl) continue;
    const bool owned = (control.pages & PageBit(Shown(page))) != 0;
    if (!owned) {
      EXPECT_FALSE(w.IsVisible(control.id)) << "page " << page << " shows control " << control.id;
    }
    if ((control.shownOnEntry & PageBit(Shown(page))) != 0) {
      EXPECT_TRUE(w.IsVisible(control.id)) << "page " << page << " hides its control " << control.id;
    }
  }
}

void ShowEveryControl(ScriptedWindow& w) {
  for (const platform::ui::ControlTemplate& control : Dialog90().controls) w.Show(control.id, true);
}

TEST(PageControlTable, EveryControlOnceOnOnePageOrSharedAndShownOnlyWhereItBelongs) {
  std::multiset<int> listed;
  for (const PageControl& control : PageControls()) listed.insert(control.id);
  for (const platform::ui::ControlTemplate& control : Dialog90().controls) {
    EXPECT_EQ(listed.count(control.id), 1u) << "control " << control.id;
  }
  EXPECT_EQ(listed.size(), Dialog90().controls.size());

  const PageSet realPages = PageBit(PAGE_DEVICE) | PageBit(PAGE_PACKAGE) | PageBit(PAGE_BACKUP) | PageBit(PAGE_RUN);
  for (const PageControl& control : PageControls()) {
    if (control.pages == kSharedControl) {
      EXPECT_EQ(control.shownOnEntry, 0u) << "the frame is the pages' own business: " << control.id;
      continue;
    }
    EXPECT_NE(control.pages, 0u) << control.id;
    EXPECT_EQ(control.pages & ~realPages, 0u) << control.id;
    EXPECT_EQ(control.shownOnEntry & ~control.pages, 0u) << "shown on a page that does not own it: " << control.id;
    // One page each; only Search serves two (the package and the backup file).
    EXPECT_EQ(std::popcount(control.pages), control.id == IDC_SEARCH ? 2 : 1) << control.id;
  }
}

// A window that knows nothing of the wizard, every control shown, then one
// page entered by the table: the table alone decides.
class TableOnly : public platform::ui::DialogHandler {
 public:
  void OnInitDialog(platform::ui::Window&) override {}
  void OnCommand(int, platform::ui::Notify) override {}
};

TEST(PageControlTable, EnteringEachPageFromEverythingShownLeavesOnlyItsControls) {
  for (int page : kPages) {
    TableOnly handler;
    const auto w = platform::ui::OpenScripted(Dialog90(), handler);
    ShowEveryControl(*w);
    for (const ControlVisibility& change : ControlsOnEntering(page)) w->Show(change.id, change.visible);
    ExpectOnlyItsControls(*w, page);
  }
}

// The dialog itself, with terminals on a simulated bus.
class Pages : public ::testing::Test {
 protected:
  static constexpr const char* kFirst = "AAAA000000000001";
  static constexpr const char* kSecond = "AAAA000000000002";

  void SetUp() override {
    sim = std::make_unique<SimTerminals>(ScenarioJson({TerminalJson("first", kFirst, R"("product":"VOXA 530 M")"),
                                                       TerminalJson("second", kSecond, R"("product":"VOXA 530 M")")}));
    ASSERT_TRUE(sim->Ready()) << sim->Error();
    harness = std::make_unique<Harness>();
    harness->Open();
  }
  ScriptedWindow& W() { return harness->w(); }
  CPXTUpgradeDlg& D() { return *harness->dialog; }
  int RowOf(const std::string& id) {
    for (int row = 0; row < W().RowCount(IDC_DEVICE_LIST); ++row) {
      if (W().CellText(IDC_DEVICE_LIST, row, 2) == id) return row;
    }
    return -1;
  }

  std::unique_ptr<SimTerminals> sim;
  std::unique_ptr<Harness> harness;
};

TEST_F(Pages, DialogShowsOnlyThePagesOwnControls) {
  // Pages that can be shown without a package or a terminal's answer.
  for (int page : {PAGE_DEVICE, PAGE_PACKAGE, PAGE_AFTER_RUN}) {
    ShowEveryControl(W());
    D().ShowPage(page);
    ExpectOnlyItsControls(W(), page);
  }
}

TEST_F(Pages, ChosenTerminalSurvivesARefillThatMovesItsRow) {
  ASSERT_EQ(RowOf(kFirst), 0);
  ASSERT_EQ(RowOf(kSecond), 1);
  ASSERT_TRUE(W().ChooseRow(IDC_DEVICE_LIST, 1));
  ASSERT_TRUE(W().Click(IDC_NEXT));
  ASSERT_EQ(D().pageIndex(), PAGE_PACKAGE);
  ExpectOnlyItsControls(W(), PAGE_PACKAGE);

  // The first terminal leaves: the list is refilled and the chosen terminal
  // is on row 0 now, where the other one was.
  ASSERT_EQ(sim->Bus().Unplug("first"), "");
  harness->notifications.Deliver(0x8004, "\\\\?\\usb#vid_0780&pid_1300#aaaa000000000001#{a5dcbf10}");
  W().RunPosted();
  ASSERT_EQ(W().RowCount(IDC_DEVICE_LIST), 1);
  ASSERT_EQ(RowOf(kSecond), 0);

  // Back on the device page the choice is the terminal, not a row: it stays
  // chosen and Next goes on with it.
  D().OnCommand(IDC_BACK, platform::ui::Notify::Clicked);
  ASSERT_EQ(D().pageIndex(), PAGE_DEVICE);
  ExpectOnlyItsControls(W(), PAGE_DEVICE);
  EXPECT_EQ(D().terminal().DeviceIdText(), kSecond);
  EXPECT_TRUE(W().IsEnabled(IDC_NEXT));
  EXPECT_TRUE(W().IsVisible(IDC_HINT));
  EXPECT_EQ(W().Text(IDC_ROW_DEVICE_ID), kSecond);

  // Chosen again on its new row, it is the terminal of that row.
  ASSERT_TRUE(W().ChooseRow(IDC_DEVICE_LIST, 0));
  EXPECT_EQ(D().terminal().DeviceIdText(), kSecond);
  EXPECT_EQ(D().terminal().selectedRow, 1);

  // Once it has left too, nothing of it stays.
  ASSERT_EQ(sim->Bus().Unplug("second"), "");
  harness->notifications.Deliver(0x8004, "\\\\?\\usb#vid_0780&pid_1300#aaaa000000000002#{a5dcbf10}");
  W().RunPosted();
  D().ShowPage(PAGE_DEVICE);
  EXPECT_EQ(D().terminal().DeviceIdText(), "");
  EXPECT_FALSE(W().IsEnabled(IDC_NEXT));
}

}  // namespace
}  // namespace wizard
