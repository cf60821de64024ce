// The device page against simulated terminals: list filter and numbering,
// what a selection reads from the product name or from the terminal, and the
// partner brand search.
#include <gtest/gtest.h>

#include "control_ids.h"
#include "resources.h"
#include "support/sim_terminals.h"
#include "support/wizard_harness.h"

namespace wizard {
namespace {

using testing::Harness;
using testing::ScenarioJson;
using testing::SimTerminals;
using testing::TerminalJson;

constexpr const char* kId = "0123456789ABCDEF";

// A terminal under the vendor driver whose product string is productName.
std::string DriverTerminal(const std::string& productName, const std::string& fields = "",
                           const std::string& serial = kId) {
  return TerminalJson("t" + serial.substr(12), serial,
                      R"("product":")" + productName + '"' + (fields.empty() ? "" : "," + fields));
}

// GET STATUS data of a mobile terminal whose versions part is missing (no
// tag at 17), so the library reports its USB versions; word at offset.
std::string ManufacturerData(std::size_t offset = 0, const std::string& word = "") {
  std::string data = "F.NOVTMVOX53H0100";
  data.resize(90, ' ');
  data.replace(offset, word.size(), word);
  return data;
}

class DevicePage : public ::testing::Test {
 protected:
  void Open(const std::vector<std::string>& terminals) {
    TearDown();  // the previous terminals leave the bus before the next arrive
    sim = std::make_unique<SimTerminals>(ScenarioJson(terminals));
    ASSERT_TRUE(sim->Ready()) << sim->Error();
    harness = std::make_unique<Harness>();
    harness->Open();
  }
  // Opens the wizard with one terminal and selects it.
  void SelectOnly(const std::string& terminal) {
    ASSERT_NO_FATAL_FAILURE(Open({terminal}));
    ASSERT_EQ(H().w().RowCount(IDC_DEVICE_LIST), 1);
    boxesBefore = H().w().MessageBoxes().size();
    ASSERT_TRUE(H().w().ChooseRow(IDC_DEVICE_LIST, 0));
  }
  bool Showed159() const {
    const auto& boxes = H().w().MessageBoxes();
    return boxes.size() == boxesBefore + 1 && boxes.back().params.text == LoadResourceString(159) &&
           boxes.back().params.icon == platform::ui::MessageIcon::Error;
  }
  void TearDown() override {
    harness.reset();
    sim.reset();
  }
  Harness& H() const { return *harness; }
  std::unique_ptr<SimTerminals> sim;
  std::unique_ptr<Harness> harness;
  std::size_t boxesBefore = 0;
};

TEST_F(DevicePage, LoaderModeNamesWithoutVersionAreListedMarkedAndRowsAreNumbered) {
  // A terminal in its loader whose name carries no version waits for
  // firmware after an interrupted transfer: it is listed so that it can be
  // recovered, with a marker after its name.
  Open({DriverTerminal("VOXA DFU Loader", "", "AAAA000000000001"),
        DriverTerminal("VOXA 530 M", "", "AAAA000000000002"),
        DriverTerminal("NOVTM VOXA 53 dfu V 1.2.0 V.3.5.1", "", "AAAA000000000003")});
  auto& w = H().w();
  ASSERT_EQ(w.RowCount(IDC_DEVICE_LIST), 3);
  EXPECT_EQ(w.Control(IDC_DEVICE_LIST).rows[0],
            (std::vector<std::string>{"1", "VOXA DFU Loader (waits in its loader for firmware)", "AAAA000000000001"}));
  EXPECT_EQ(w.Control(IDC_DEVICE_LIST).rows[1], (std::vector<std::string>{"2", "VOXA 530 M", "AAAA000000000002"}));
  EXPECT_EQ(w.CellText(IDC_DEVICE_LIST, 2, 0), "3");
  EXPECT_EQ(w.CellText(IDC_DEVICE_LIST, 2, 1), "NOVTM VOXA 53 dfu V 1.2.0 V.3.5.1");
  EXPECT_EQ(w.SelectedRow(IDC_DEVICE_LIST), -1);

  // Selecting it asks for no version it cannot give; the row names the
  // product as reported, the version row the marker.
  boxesBefore = w.MessageBoxes().size();
  ASSERT_TRUE(w.ChooseRow(IDC_DEVICE_LIST, 0));
  EXPECT_EQ(w.MessageBoxes().size(), boxesBefore);
  EXPECT_EQ(w.Text(IDC_ROW_PRODUCT), "VOXA DFU Loader");
  EXPECT_EQ(w.Text(IDC_ROW_VERSION_BEFORE), "(waits in its loader for firmware)");
  EXPECT_TRUE(w.IsEnabled(IDC_NEXT));
  EXPECT_TRUE(H().dialog->terminal().waitsInLoader);
  EXPECT_TRUE(H().dialog->terminal().terminalInDfuMode);

  // Another row after it reads as before and forgets the loader state.
  ASSERT_TRUE(w.ChooseRow(IDC_DEVICE_LIST, 2));
  EXPECT_FALSE(H().dialog->terminal().waitsInLoader);
  EXPECT_EQ(w.Text(IDC_ROW_VERSION_BEFORE), "V 3.5.1 + Loader V 1.2.0");
}

TEST_F(DevicePage, DottedVersionNames) {
  struct Case {
    const char* name;
    bool ok;
    std::uint32_t firmware, loader;
    bool dfu;
    std::int32_t type;
    bool brand;
    const char* row3;
  };
  const Case cases[] = {
      {"NOVTM VOXA 53 RTM V 3.5.1 V.1.2.0", true, 0x030501, 0x010200, false, 530, false, "V 3.5.1 + Loader V 1.2.0"},
      {"NOVTM VOXA 53 DFU V 3.5.1 V.1.2.0", true, 0x010200, 0x030501, true, 530, false, "V 1.2.0 + Loader V 3.5.1"},
      {"VOXA 52 RTM V 3.19.0 V.1.2.0 DEZRV", true, 0x031300, 0x010200, false, 520, true, "V 3.19.0 + Loader V 1.2.0"},
      {"NOVTM VOXA 53 RTM V 3.5 V.1.2.0", false, 0, 0, false, 530, false, ""},
      {"ACME VOXA 53 RTM V 3.5.1 V.1.2.0", false, 0, 0, false, 0, false, ""},
      {"NOVTM VOXA 99 RTM V 3.5.1 V.1.2.0", false, 0, 0, false, 0, false, ""},
      {"NOVTM VOXA 53 APP V 3.5.1 V.1.2.0", false, 0, 0, false, 530, false, ""},  // no mode word
      // The first "V " counts: a manufacturer id right before a blank hides the version.
      {"DEZRV VOXA 52 RTM V 3.19.0 V.1.2.0", false, 0, 0, false, 520, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelectOnly(DriverTerminal(c.name, R"("firmware":"3.5.1")"));
    const TerminalValues& t = H().dialog->terminal();
    EXPECT_EQ(Showed159(), !c.ok);
    EXPECT_TRUE(t.dottedTerminal);
    EXPECT_EQ(t.terminalFirmwareDotted, c.firmware);
    EXPECT_EQ(t.terminalLoaderDotted, c.loader);
    EXPECT_EQ(t.terminalInDfuMode, c.dfu);
    EXPECT_EQ(t.deviceTypeCode, c.type);
    EXPECT_EQ(t.partnerBrand, c.brand);
    EXPECT_EQ(H().w().Text(IDC_ROW_VERSION_BEFORE), c.row3);
    // Failure or not, the selection stands and Next stays enabled.
    EXPECT_EQ(t.selectedRow, 1);
    EXPECT_EQ(t.DeviceIdText(), kId);
    EXPECT_EQ(H().w().Text(IDC_ROW_PRODUCT), c.name);
    EXPECT_EQ(H().w().Text(IDC_ROW_DEVICE_ID), kId);
    EXPECT_TRUE(H().w().IsEnabled(IDC_NEXT));
    EXPECT_TRUE(H().w().IsVisible(IDC_HINT));
  }
}

// BCD terminals are asked for their versions. Under the vendor driver the
// library reads the firmware from the product string and no loader; on a COM
// port it reads the firmware from bcdDevice, the loader from the product
// string, the model and the manufacturer data from GET STATUS.
TEST_F(DevicePage, BcdVersionTerminals) {
  const std::string com = R"("attach":"com","comPort":4,)";
  struct Case {
    const char* label;
    std::string terminal;
    bool ok;
    std::uint16_t firmware, loader;
    std::int32_t type;
    bool brand;
    const char* row3;
  };
  const Case cases[] = {
      {"driver", DriverTerminal("VOXA 530 M V.03.20"), true, 0x0320, 0, 0, false, "V3.20"},
      {"com, loader", TerminalJson("c", kId, com + R"("bcdDevice":"0x0320","product":"VOXA 530 M V.01.05",)" +
                                                 R"("manufacturerData":")" +
                                                 testing::HexText(ManufacturerData(17, "zorvel")) + '"'),
       true, 0x0320, 0x0105, 530, true, "V3.20 + Loader V1.05 "},
      // The brand word before offset 17 does not count.
      {"com, brand at 16", TerminalJson("c", kId, com + R"("bcdDevice":"0x0320","product":"VOXA 530 M V.01.05",)" +
                                                      R"("manufacturerData":")" +
                                                      testing::HexText(ManufacturerData(16, "ZorVel")) + '"'),
       true, 0x0320, 0x0105, 530, false, "V3.20 + Loader V1.05 "},
      // A loader that is not BCD counts as none once shown.
      {"com, loader not BCD", TerminalJson("c", kId, com + R"("bcdDevice":"0x0320","product":"VOXA 530 M V.01.0:",)" +
                                                         R"("manufacturerData":")" +
                                                         testing::HexText(ManufacturerData()) + '"'),
       true, 0x0320, 0, 530, false, "V3.20 + Loader V1.0a "},
      // ':' reads as the digit 10: firmware 0x0A20 is not BCD.
      {"driver, firmware not BCD", DriverTerminal("VOXA 530 M V.0:.20"), false, 0x0A20, 0, 0, false, "V9999.9999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SelectOnly(c.terminal);
    const TerminalValues& t = H().dialog->terminal();
    EXPECT_EQ(Showed159(), !c.ok);
    EXPECT_FALSE(t.dottedTerminal);
    EXPECT_EQ(t.terminalFirmwareBcd, c.firmware);
    EXPECT_EQ(t.terminalLoaderBcd, c.loader);
    EXPECT_EQ(t.deviceTypeCode, c.type);
    EXPECT_EQ(t.partnerBrand, c.brand);
    EXPECT_EQ(H().w().Text(IDC_ROW_VERSION_BEFORE), c.row3);
    EXPECT_TRUE(H().w().IsEnabled(IDC_NEXT));
  }
}

// A COM terminal reports its model and the partner brand; the vendor-driver
// terminal selected after it reports neither, so neither may carry over.
TEST_F(DevicePage, NextSelectionDoesNotInheritModelOrBrand) {
  const std::string com = R"("attach":"com","comPort":4,"bcdDevice":"0x0320","product":"VOXA 530 M V.01.05",)";
  ASSERT_NO_FATAL_FAILURE(
      Open({TerminalJson("c", "FEDCBA9876543210",
                         com + R"("manufacturerData":")" + testing::HexText(ManufacturerData(17, "zorvel")) + '"'),
            DriverTerminal("VOXA 530 M V.03.20")}));
  ASSERT_EQ(H().w().RowCount(IDC_DEVICE_LIST), 2);
  // Whichever order the bus listed them in, select the COM terminal, then the other.
  const int comRow = H().w().CellText(IDC_DEVICE_LIST, 0, 2) == "FEDCBA9876543210" ? 0 : 1;
  ASSERT_TRUE(H().w().ChooseRow(IDC_DEVICE_LIST, comRow));
  ASSERT_EQ(H().dialog->terminal().deviceTypeCode, 530);
  ASSERT_TRUE(H().dialog->terminal().partnerBrand);
  ASSERT_TRUE(H().w().ChooseRow(IDC_DEVICE_LIST, 1 - comRow));
  const TerminalValues& t = H().dialog->terminal();
  EXPECT_EQ(t.DeviceIdText(), kId);
  EXPECT_EQ(t.deviceTypeCode, 0);
  EXPECT_FALSE(t.partnerBrand);
  EXPECT_EQ(t.manufacturerData.front(), '\0');
}

TEST_F(DevicePage, TerminalGoneBeforeSelectionGives159AndNoVersions) {
  ASSERT_NO_FATAL_FAILURE(Open({DriverTerminal("VOXA 530 M V.03.20")}));
  ASSERT_EQ(sim->Bus().Unplug(sim->Bus().TerminalNames().front()), "");
  boxesBefore = H().w().MessageBoxes().size();
  ASSERT_TRUE(H().w().ChooseRow(IDC_DEVICE_LIST, 0));
  EXPECT_TRUE(Showed159());
  EXPECT_EQ(H().dialog->terminal().terminalFirmwareBcd, 0);
  EXPECT_EQ(H().dialog->terminal().terminalLoaderBcd, 0);
  EXPECT_EQ(H().w().Text(IDC_ROW_VERSION_BEFORE), "");
  EXPECT_EQ(H().w().Text(IDC_ROW_DEVICE_ID), kId);
  EXPECT_TRUE(H().w().IsEnabled(IDC_NEXT));
}

TEST_F(DevicePage, DeselectingEmptiesTheRowsAndDisablesNext) {
  SelectOnly(DriverTerminal("NOVTM VOXA 53 DFU V 3.5.1 V.1.2.0", R"("firmware":"3.5.1")"));
  ASSERT_TRUE(H().dialog->terminal().terminalInDfuMode);
  ASSERT_TRUE(H().w().ChooseRow(IDC_DEVICE_LIST, -1));
  for (int row : {IDC_ROW_PRODUCT, IDC_ROW_DEVICE_ID, IDC_ROW_VERSION_BEFORE}) EXPECT_EQ(H().w().Text(row), "");
  EXPECT_FALSE(H().w().IsEnabled(IDC_NEXT));
  EXPECT_FALSE(H().w().IsVisible(IDC_HINT));
  EXPECT_EQ(H().dialog->terminal().selectedRow, 0);
  EXPECT_EQ(H().dialog->terminal().DeviceIdText(), "");
  EXPECT_FALSE(H().dialog->terminal().terminalInDfuMode);
  EXPECT_FALSE(H().w().WaitCursor());
}

TEST(FindPartnerBrand, SearchesFromOffset17) {
  auto at = [](std::size_t offset, const std::string& word, std::size_t length = 80) {
    std::string data(length, '-');
    data.replace(offset, word.size(), word);
    return data.substr(0, std::max(length, offset + word.size()));
  };
  EXPECT_EQ(FindPartnerBrand(at(17, "zorvel").c_str()), 1);
  EXPECT_EQ(FindPartnerBrand(at(40, "ZoRvEl").c_str()), 1);
  EXPECT_EQ(FindPartnerBrand(at(16, "zorvel").c_str()), 0);
  EXPECT_EQ(FindPartnerBrand(at(20, "zorvex").c_str()), 0);
  // A 'z' too close to the end is passed over; the search goes on.
  std::string data = at(30, "zorvel");
  data.replace(20, 1, "z");
  EXPECT_EQ(FindPartnerBrand(data.c_str()), 1);
  EXPECT_EQ(FindPartnerBrand(at(74, "zorve", 79).c_str()), 0);
  EXPECT_EQ(FindPartnerBrand(at(123, "zorvel", 129).c_str()), 1);
  EXPECT_EQ(FindPartnerBrand(""), 0);
  EXPECT_EQ(FindPartnerBrand(nullptr), 0);
}

}  // namespace
}  // namespace wizard
