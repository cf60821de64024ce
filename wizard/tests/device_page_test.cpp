// The device page: list filter and numbering, what a selection reads from the
// product name or from the terminal, and the partner brand search.
#include <gtest/gtest.h>

#include "control_ids.h"
#include "resources.h"
#include "support/wizard_harness.h"

namespace wizard {
namespace {

using testing::FakeTerminal;
using testing::Harness;

constexpr const char* kId = "0123456789ABCDEF";

FakeTerminal Named(const char* productName, const char* deviceId = kId) {
  FakeTerminal t;
  t.productName = productName;
  t.deviceId = deviceId;
  return t;
}

class DevicePage : public ::testing::Test {
 protected:
  void SetUp() override { testing::FakeTerminals().clear(); }
  // Opens the wizard with one terminal and selects it.
  void SelectOnly(const FakeTerminal& terminal) {
    testing::FakeTerminals() = {terminal};
    H().Open();
    ASSERT_EQ(H().w().RowCount(IDC_DEVICE_LIST), 1);
    boxesBefore = H().w().MessageBoxes().size();
    ASSERT_TRUE(H().w().ChooseRow(IDC_DEVICE_LIST, 0));
  }
  bool Showed159() const {
    const auto& boxes = H().w().MessageBoxes();
    return boxes.size() == boxesBefore + 1 && boxes.back().spec.text == LoadResourceString(159) &&
           boxes.back().spec.icon == platform::ui::MessageIcon::Error;
  }
  Harness& H() const { return *harness; }
  void Reset() { harness = std::make_unique<Harness>(); }
  std::unique_ptr<Harness> harness = std::make_unique<Harness>();
  std::size_t boxesBefore = 0;
};

TEST_F(DevicePage, LoaderModeNamesWithoutVersionAreNotListedAndRowsAreNumbered) {
  testing::FakeTerminals() = {
      Named("VOXA DFU Loader", "AAAA000000000001"),
      Named("VOXA 530 M", "AAAA000000000002"),
      Named("NOVTM VOXA 53 dfu V 1.2.0 V.3.5.1", "AAAA000000000003"),
  };
  H().Open();
  auto& w = H().w();
  ASSERT_EQ(w.RowCount(IDC_DEVICE_LIST), 2);
  EXPECT_EQ(w.Control(IDC_DEVICE_LIST).rows[0], (std::vector<std::string>{"1", "VOXA 530 M", "AAAA000000000002"}));
  EXPECT_EQ(w.CellText(IDC_DEVICE_LIST, 1, 0), "2");
  EXPECT_EQ(w.CellText(IDC_DEVICE_LIST, 1, 1), "NOVTM VOXA 53 dfu V 1.2.0 V.3.5.1");
  EXPECT_EQ(w.SelectedRow(IDC_DEVICE_LIST), -1);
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
    Reset();
    SelectOnly(Named(c.name));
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

TEST_F(DevicePage, BcdVersionTerminals) {
  struct Case {
    std::uint32_t firmware, loader, result;
    bool ok;
    const char* row3;
    std::uint16_t loaderAfter;
  };
  const Case cases[] = {
      {0x0320, 0x0105, 0, true, "V3.20 + Loader V1.05 ", 0x0105},
      {0x0320, 0, 0, true, "V3.20", 0},
      {0x0A20, 0, 0, false, "V9999.9999", 0},
      {0x0320, 0x010A, 0, true, "V3.20 + Loader V1.0a ", 0},  // a loader that is not BCD counts as none
      {0x0320, 0x0105, UPG_E_NO_DEVICE, false, "", 0x0105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row3);
    Reset();
    SelectOnly({"VOXA 530 M", kId, c.firmware, c.loader, 531, "F0000000005 zorvel", c.result});
    const TerminalValues& t = H().dialog->terminal();
    EXPECT_EQ(Showed159(), !c.ok);
    EXPECT_FALSE(t.dottedTerminal);
    EXPECT_EQ(t.terminalFirmwareBcd, c.firmware);
    EXPECT_EQ(t.terminalLoaderBcd, c.loaderAfter);
    EXPECT_EQ(t.deviceTypeCode, 531);
    EXPECT_EQ(H().w().Text(IDC_ROW_VERSION_BEFORE), c.row3);
    EXPECT_TRUE(H().w().IsEnabled(IDC_NEXT));
  }
}

TEST_F(DevicePage, DeselectingEmptiesTheRowsAndDisablesNext) {
  SelectOnly(Named("NOVTM VOXA 53 DFU V 3.5.1 V.1.2.0"));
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
