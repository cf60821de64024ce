// ListVOXADevices against simulated terminals under the vendor driver, as USB
// network adapters and as COM ports.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "PXTDFUUpgrade.h"
#include "enumeration_scenarios.h"
#include "platform/text/letter_case.h"
#include "pxtdfu/testing/sim_attachments.h"

namespace pxt_test {
namespace {

// The name listed for a terminal whose product text cannot be read or is absent.
constexpr const char* kNoProductInformation = "No product information!";
constexpr const char* kDhcp = R"({"dhcp":true,"dhcpServer":"@NET@1"})";

// Each entry takes its length plus a NUL, and the list adds one closing byte; {"AB", "C"} needs 1
// + 3 + 2 = 6.
std::uint32_t ListSize(const std::vector<std::string>& entries) {
  std::uint32_t size = 1;
  for (const auto& entry : entries) size += static_cast<std::uint32_t>(entry.size() + 1);
  return size;
}

// With nothing attached, both sizes come back as 1, just the closing byte. The 'x' fill shows that
// not even that byte is written into the 8-byte buffers.
TEST(ListVOXADevices, NothingAttachedGivesSizesOfOneAndWritesNothing) {
  SimAttachments sim(Scenario({}));
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  std::vector<char> names(8, 'x'), ids(8, 'x');
  std::uint32_t namesSize = 8, idsSize = 8;
  EXPECT_EQ(ListVOXADevices(names.data(), &namesSize, ids.data(), &idsSize), 0u);
  EXPECT_EQ(namesSize, 1u);
  EXPECT_EQ(idsSize, 1u);
  EXPECT_EQ(names, std::vector<char>(8, 'x'));
  EXPECT_EQ(ids, std::vector<char>(8, 'x'));
}

TEST(ListVOXADevices, NullSizePointersAreRefused) {
  std::uint32_t size = 0;
  // A null size pointer on either side makes the call fail with 487 before anything is enumerated.
  EXPECT_EQ(ListVOXADevices(nullptr, nullptr, nullptr, &size), 487u);
  EXPECT_EQ(ListVOXADevices(nullptr, &size, nullptr, nullptr), 487u);
}

// Puts one terminal on each path: the vendor driver, a USB network adapter and a COM port.
class ThreeAttachments : public ::testing::Test {
 protected:
  ThreeAttachments()
      : sim_(Scenario({DriverTerminal("usb", "D000000000000001", R"("product":"NOVTM VOXA 530 V.03.20")"),
                       NetworkTerminal("lan", "ABCDEF0123456789", kDhcp, R"("product":"NOVTM VOXA 520 LAN")"),
                       ComTerminal("serial", "C000000000000012", 12, R"("product":"NOVTM VOXA 7000")")})) {}

  const std::vector<std::string> names_{"NOVTM VOXA 530 V.03.20", "NOVTM VOXA 520 LAN", "NOVTM VOXA 7000"};
  // The network terminal's id is lowercase although its serial is uppercase, because it comes from
  // the digits in the device path. The driver and COM ids keep the serial's case.
  const std::vector<std::string> ids_{"D000000000000001", "abcdef0123456789", "C000000000000012"};
  SimAttachments sim_;
};

TEST_F(ThreeAttachments, AreListedInPassOrderWithTheirIds) {
  ASSERT_TRUE(sim_.Ready()) << sim_.Error();
  const DeviceList list = FetchDeviceList();
  EXPECT_EQ(list.result, 0u);
  EXPECT_EQ(list.names, names_);
  EXPECT_EQ(list.ids, ids_);
  // Both the driver handles and the CT-API sessions opened for the two calls must be closed
  // afterwards.
  EXPECT_TRUE(sim_.AllDriverHandlesClosed());
  EXPECT_TRUE(sim_.AllCtApiClosed());
}

TEST_F(ThreeAttachments, SizeQueryReportsWhatTheFetchNeeds) {
  ASSERT_TRUE(sim_.Ready()) << sim_.Error();
  std::uint32_t namesSize = 0, idsSize = 0;
  ASSERT_EQ(ListVOXADevices(nullptr, &namesSize, nullptr, &idsSize), 0u);
  EXPECT_EQ(namesSize, ListSize(names_));
  EXPECT_EQ(idsSize, ListSize(ids_));
}

// Buffers of exactly the reported sizes, filled with a marker: every entry is
// written and the closing byte is left to the caller.
TEST_F(ThreeAttachments, ExactBuffersTakeEveryEntryAndLeaveTheClosingByte) {
  ASSERT_TRUE(sim_.Ready()) << sim_.Error();
  // The '#' fill marks bytes the call never writes. Buffers of exactly ListSize bytes include the
  // closing byte, which stays '#'.
  std::vector<char> names(ListSize(names_), '#'), ids(ListSize(ids_), '#');
  auto namesSize = static_cast<std::uint32_t>(names.size());
  auto idsSize = static_cast<std::uint32_t>(ids.size());
  ASSERT_EQ(ListVOXADevices(names.data(), &namesSize, ids.data(), &idsSize), 0u);
  EXPECT_EQ(names.back(), '#');
  EXPECT_EQ(ids.back(), '#');
  // The closing byte is set by hand so that Entries stops after the last entry.
  names.back() = ids.back() = '\0';
  EXPECT_EQ(Entries(names), names_);
  EXPECT_EQ(Entries(ids), ids_);
}

TEST_F(ThreeAttachments, ABufferOneEntryTooSmallTakesTheEntriesBeforeIt) {
  ASSERT_TRUE(sim_.Ready()) << sim_.Error();
  const std::uint32_t namesNeeded = ListSize(names_), idsNeeded = ListSize(ids_);
  // Worked numbers for the names: 1 + 23 + 19 + 16 = 59 bytes are needed, and the buffer gets 59 -
  // 16 = 43. For the ids, 52 are needed and the buffer gets 35: room for two 17-byte entries plus
  // one zero byte.
  std::vector<char> names(namesNeeded - (names_.back().size() + 1), '\0');
  std::vector<char> ids(idsNeeded - (ids_.back().size() + 1), '\0');
  auto namesSize = static_cast<std::uint32_t>(names.size());
  auto idsSize = static_cast<std::uint32_t>(ids.size());
  ASSERT_EQ(ListVOXADevices(names.data(), &namesSize, ids.data(), &idsSize), 0u);
  // After a short fetch the sizes report the full need, and the result is still 0.
  EXPECT_EQ(namesSize, namesNeeded);
  EXPECT_EQ(idsSize, idsNeeded);
  // The entries that fit are written whole, and the one that does not is left out. The zero fill
  // ends the list for Entries.
  EXPECT_EQ(Entries(names), std::vector<std::string>(names_.begin(), names_.end() - 1));
  EXPECT_EQ(Entries(ids), std::vector<std::string>(ids_.begin(), ids_.end() - 1));
}

TEST(ListVOXADevices, DriverTerminalsWithoutSerialOrProductText) {
  SimAttachments sim(Scenario({
      DriverTerminal("no-serial", ""),
      DriverTerminal("unreadable-serial", "A000000000000001", R"("faults":{"unreadableSerial":true})"),
      DriverTerminal("unreadable-product", "A000000000000002", R"("faults":{"unreadableProduct":true})"),
      DriverTerminal("no-product", "A000000000000003", R"("faults":{"noProductString":true})"),
      DriverTerminal("plain", "A000000000000004", R"("product":"NOVTM VOXA 530 V.03.20")"),
  }));
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  const DeviceList list = FetchDeviceList();
  EXPECT_EQ(list.result, 0u);
  // A terminal with no serial, or one whose serial cannot be read, is not listed. A terminal whose
  // product text is unreadable or missing is listed under kNoProductInformation.
  EXPECT_EQ(list.ids, (std::vector<std::string>{"A000000000000002", "A000000000000003", "A000000000000004"}));
  EXPECT_EQ(list.names,
            (std::vector<std::string>{kNoProductInformation, kNoProductInformation, "NOVTM VOXA 530 V.03.20"}));
  EXPECT_TRUE(sim.AllDriverHandlesClosed());
}

// The system shows no terminal with an empty serial text, so the reply is
// edited: its id is empty, and readers of the list stop there.
TEST(ListVOXADevices, AnEmptySerialGivesAnEmptyId) {
  const std::string serial = "E000000000000001";
  // 34 = 2 + 2 × 16: a string descriptor whose units carry the 16 ASCII characters of the serial
  // with zero high bytes.
  std::vector<std::uint8_t> serialDescriptor{34, 3};
  for (char c : serial) serialDescriptor.insert(serialDescriptor.end(), {static_cast<std::uint8_t>(c), 0});
  // Replaces only this terminal's serial-descriptor reply with {2, 3}, a readable but empty
  // string; other replies pass through unchanged.
  auto emptySerial = [serialDescriptor](std::uint32_t code, std::vector<std::uint8_t>& reply) {
    if (code == IOCTL_DFU_GET_STRING_DESCRIPTOR && reply == serialDescriptor) reply = {2, 3};
  };
  SimAttachments sim(Scenario({DriverTerminal("empty", serial, R"("product":"EMPTY")"),
                               DriverTerminal("after", "E000000000000002", R"("product":"AFTER")")}),
                     [&](std::shared_ptr<platform::DeviceBus> inner) {
                       // EditedBus wraps the simulator's bus. nullptr leaves interface data alone,
                       // and the lambda edits device replies.
                       return std::make_shared<EditedBus>(inner, nullptr, emptySerial);
                     });
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  std::uint32_t namesSize = 0, idsSize = 0;
  ASSERT_EQ(ListVOXADevices(nullptr, &namesSize, nullptr, &idsSize), 0u);
  // 1 byte for the empty id's NUL, 17 for "E000000000000002" plus its NUL, and 1 closing byte.
  EXPECT_EQ(idsSize, 1u + 1u + 17u);
  std::vector<char> names(namesSize, '\0'), ids(idsSize, '\0');
  ASSERT_EQ(ListVOXADevices(names.data(), &namesSize, ids.data(), &idsSize), 0u);
  // The empty id still occupies its slot, so the buffer starts with a NUL.
  EXPECT_EQ(std::string(ids.begin(), ids.end()), std::string("\0E000000000000002\0\0", 19));
  // Because Entries stops at the first empty entry, a reader sees no ids at all, while both names
  // remain.
  EXPECT_EQ(Entries(ids), std::vector<std::string>{});
  EXPECT_EQ(Entries(names), (std::vector<std::string>{"EMPTY", "AFTER"}));
}

struct AdapterCase {
  const char* title;
  std::string network;
  std::string serial;
  bool listed;
};

class NetworkAdapter : public ::testing::TestWithParam<AdapterCase> {};

// For each adapter setting and serial, the terminal is either listed with the lowercase serial as
// its id, or both lists stay empty.
TEST_P(NetworkAdapter, IsListedOnlyWithAnAddressAndSerialDigitsInItsPath) {
  const AdapterCase& c = GetParam();
  SimAttachments sim(Scenario({NetworkTerminal("lan", c.serial, c.network, R"("product":"NOVTM VOXA 520")")}));
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  const DeviceList list = FetchDeviceList();
  EXPECT_EQ(list.result, 0u);
  if (c.listed) {
    EXPECT_EQ(list.ids, std::vector<std::string>{platform::ToLowerText(c.serial)});
    EXPECT_EQ(list.names, std::vector<std::string>{"NOVTM VOXA 520"});
  } else {
    EXPECT_TRUE(list.ids.empty());
    EXPECT_TRUE(list.names.empty());
  }
}

// Address 255 has no successor, so that adapter is not listed. In the two-address case the first
// address, 7, does have one, and the adapter is listed. A missing DHCP enable flag, or path digits
// that are missing, not hex or too few, also keep the adapter out.
INSTANTIATE_TEST_SUITE_P(
    Settings, NetworkAdapter,
    ::testing::Values(
        AdapterCase{"Dhcp", kDhcp, "ABCDEF0123456789", true},
        AdapterCase{"Fixed", R"({"dhcp":false,"ipAddress":"@NET@1"})", "ABCDEF0123456789", true},
        AdapterCase{"Fixed254", R"({"dhcp":false,"ipAddress":"@NET@254"})", "ABCDEF0123456789", true},
        AdapterCase{"Fixed255", R"({"dhcp":false,"ipAddress":"@NET@255"})", "ABCDEF0123456789", false},
        AdapterCase{"TwoFixed", R"({"dhcp":false,"ipAddress":["@NET@7","@NET@255"]})", "ABCDEF0123456789", true},
        AdapterCase{"NoEnableDhcp", R"({"dhcp":true,"dhcpServer":"@NET@1","omitEnableDhcp":true})",
                    "ABCDEF0123456789", false},
        AdapterCase{"NoSerialInPath", kDhcp, "", false},
        AdapterCase{"SerialNotHex", kDhcp, "ABCDEF012345678G", false},
        AdapterCase{"SerialTooShort", kDhcp, "ABCDEF", false}),
    [](const ::testing::TestParamInfo<AdapterCase>& param) { return std::string(param.param.title); });

TEST(ListVOXADevices, ANetworkAdapterWithALongDescriptionHasNoProductName) {
  SimAttachments sim(Scenario({NetworkTerminal("lan", "ABCDEF0123456789", kDhcp)}),
                     [](std::shared_ptr<platform::DeviceBus> inner) {
                       return std::make_shared<EditedBus>(inner, [](platform::InterfaceInfo& info) {
                         // A 128-character description is not used as the product name; the listed
                         // name falls back to kNoProductInformation.
                         info.deviceDescription = std::string(128, 'D');
                       });
                     });
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  EXPECT_EQ(FetchDeviceList().names, std::vector<std::string>{kNoProductInformation});
}

TEST(ListVOXADevices, ComPortTerminals) {
  SimAttachments sim(Scenario({
      ComTerminal("com12", "C000000000000012", 12, R"("product":"NOVTM VOXA 530 COM")"),
      ComTerminal("refuses-serial", "C000000000000003", 3, R"("faults":{"unreadableSerial":true})"),
      ComTerminal("no-product", "C000000000000004", 4, R"("faults":{"unreadableProduct":true})"),
  }));
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  const DeviceList list = FetchDeviceList();
  EXPECT_EQ(list.result, 0u);
  // A COM terminal that refuses its serial is left out, while one with an unreadable product is
  // listed with the fallback name.
  EXPECT_EQ(list.ids, (std::vector<std::string>{"C000000000000012", "C000000000000004"}));
  EXPECT_EQ(list.names, (std::vector<std::string>{"NOVTM VOXA 530 COM", kNoProductInformation}));
  EXPECT_TRUE(sim.AllCtApiClosed());
}

// Friendly names are the system's: edited to name no port, or a port nobody serves.
TEST(ListVOXADevices, FriendlyNamesWithoutAPortOrWithAnUnservedPortAreLeftOut) {
  // Names with no number or no "COM" give port 0. COM40 is a port no simulated terminal answers
  // on, since the terminal sits on 12.
  for (const std::string name : {"VOXA Serial (COM)", "VOXA Serial", "VOXA Serial (COM40)"}) {
    SimAttachments sim(Scenario({ComTerminal("serial", "C000000000000012", 12)}),
                       [name](std::shared_ptr<platform::DeviceBus> inner) {
                         return std::make_shared<EditedBus>(
                             inner, [name](platform::InterfaceInfo& info) { info.friendlyName = name; });
                       });
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    EXPECT_TRUE(FetchDeviceList().ids.empty()) << name;
  }
}

}  // namespace
}  // namespace pxt_test
