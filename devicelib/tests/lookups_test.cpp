// The library-internal lookups: a network adapter's terminal address, the
// driver lookup and the two CT-API lookups, against simulated terminals.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PXTDFUUpgrade.h"
#include "adapter_address.h"
#include "ctapi_lookup.h"
#include "driver_lookup.h"
#include "enumeration_scenarios.h"
#include "final_lookup.h"
#include "platform/devices/driver_contract.h"
#include "pxtdfu/testing/sim_attachments.h"
#include "status_block.h"

namespace pxt_test {
namespace {

// One parameterised case: the adapter's TCP/IP settings as JSON, where "@NET@" is the scenario's
// network prefix, the expected return, and the text that follows sim.Net() in the expected
// address.
struct AddressCase {
  const char* title;
  std::string network;
  std::int32_t result;
  std::string address;  // after "@NET@" of the scenario
};

class AdapterAddress : public ::testing::TestWithParam<AddressCase> {};

// The scenario holds one network terminal whose adapter answers to instance "0012". The lookup
// writes into a 32-byte buffer, and only a 0 result is checked further.
TEST_P(AdapterAddress, ComesFromTheAdaptersTcpIpSettings) {
  const AddressCase& c = GetParam();
  SimAttachments sim(Scenario({NetworkTerminal("lan", "ABCDEF0123456789", c.network)}));
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  std::array<char, 32> address{};
  std::uint32_t size = 32;
  EXPECT_EQ(pxt::GetAdapterTerminalAddress("0012", address.data(), &size), c.result);
  if (c.result == 0) {
    const std::string expected = sim.Net() + c.address;
    EXPECT_STREQ(address.data(), expected.c_str());
    // The size written back counts the terminating NUL, so a prefix of n characters plus "1" gives
    // n + 2.
    EXPECT_EQ(size, expected.size() + 1);
  }
}

// With DHCP the expected address is the server's own ("1" gives "1"). A fixed address expects the
// next one up ("1" gives "2", "254" gives "255"), so ".255" has no successor and yields -1. With
// two fixed addresses only the first counts ("7" gives "8"). Settings without the EnableDhcp value
// give 2. Each instance is named by its title.
INSTANTIATE_TEST_SUITE_P(
    Settings, AdapterAddress,
    ::testing::Values(AddressCase{"Dhcp", R"({"dhcp":true,"dhcpServer":"@NET@1"})", 0, "1"},
                      AddressCase{"Fixed", R"({"dhcp":false,"ipAddress":"@NET@1"})", 0, "2"},
                      AddressCase{"Fixed254", R"({"dhcp":false,"ipAddress":"@NET@254"})", 0, "255"},
                      AddressCase{"Fixed255", R"({"dhcp":false,"ipAddress":"@NET@255"})", -1, ""},
                      AddressCase{"TwoFixedFirstCounts", R"({"dhcp":false,"ipAddress":["@NET@7","@NET@255"]})", 0,
                                  "8"},
                      AddressCase{"NoEnableDhcp", R"({"dhcp":true,"dhcpServer":"@NET@1","omitEnableDhcp":true})",
                                  2, ""}),
    [](const ::testing::TestParamInfo<AddressCase>& param) { return std::string(param.param.title); });

// Reuses the DHCP scenario, so the full address is sim.Net() plus "1".
TEST(AdapterAddress, UnknownInstanceAndSmallBuffer) {
  SimAttachments sim(Scenario({NetworkTerminal("lan", "ABCDEF0123456789", R"({"dhcp":true,"dhcpServer":"@NET@1"})")}));
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  std::array<char, 32> address{};
  std::uint32_t size = 32;
  EXPECT_EQ(pxt::GetAdapterTerminalAddress("0013", address.data(), &size), 2);

  // The prefix, one digit and the NUL need exactly Net().size() + 2 bytes.
  const auto needed = static_cast<std::uint32_t>(sim.Net().size() + 2);
  size = needed;  // the length with its NUL must be smaller than the capacity
  address.fill('#');
  // A capacity that is only just large enough is rejected with 14. The size is left as it was and
  // the buffer untouched, so the '#' fill survives at index 0.
  EXPECT_EQ(pxt::GetAdapterTerminalAddress("0012", address.data(), &size), 14);
  EXPECT_EQ(size, needed);
  EXPECT_EQ(address[0], '#');
}

// ---- OpenDriverTerminal -----------------------------------------------------

std::string DfuModeTerminal(const std::string& name, const std::string& serial, std::uint16_t productId) {
  // A driver terminal that starts in dfuIDLE, so it enumerates under the given DFU product id
  // rather than its application one.
  return DriverTerminal(name, serial,
                        R"("faults":{"startState":"dfuIDLE"},"dfu":{"productId":)" + std::to_string(productId) + "}");
}

// The two loaders differ only in product id, 0xDF65 and 0xDF5A.
TEST(OpenDriverTerminal, ProductIdMatchesAboveTheLowFourBits) {
  SimAttachments sim(Scenario({DfuModeTerminal("a", "0000000000000A0A", 0xDF65),
                               DfuModeTerminal("b", "0000000000000B0B", 0xDF5A)}));
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  struct Case {
    const char* id;
    std::uint16_t wanted;
    bool found;
    std::uint16_t productId;
  };
  // 0xDF55 matches 0xDF5A because both share 0xDF5 above the low nibble, but it does not match
  // 0xDF65. 0xDF60 does match 0xDF65, 0xFFFF matches any product, and an unknown serial finds
  // nothing.
  for (const Case& c : {Case{"0000000000000B0B", 0xDF55, true, 0xDF5A}, Case{"0000000000000A0A", 0xDF55, false, 0},
                        Case{"0000000000000A0A", 0xFFFF, true, 0xDF65}, Case{"0000000000000A0A", 0xDF60, true, 0xDF65},
                        Case{"0000000000000C0C", 0xFFFF, false, 0}}) {
    std::array<std::uint8_t, 18> descriptor{};
    const std::uint16_t wanted = c.wanted;
    const platform::DeviceHandle handle =
        pxt::OpenDriverTerminal(VOXA_GUID_VENDOR_DRIVER, &wanted, c.id, descriptor.data());
    EXPECT_EQ(handle != platform::kInvalidDevice, c.found) << c.id << " " << std::hex << c.wanted;
    // The wanted id is passed by pointer, yet it must come back unchanged.
    EXPECT_EQ(wanted, c.wanted);
    if (handle == platform::kInvalidDevice) continue;
    EXPECT_EQ(pxt::DescriptorProductId(descriptor.data()), c.productId);
    // Byte 1 of a USB descriptor is its type, and 1 is the device descriptor.
    EXPECT_EQ(descriptor[1], 1);  // a device descriptor
    // Closing each handle matters, because the next test shows a second open of the same terminal
    // fails while one is held. Without it, the later cases for "a" would find nothing.
    platform::CurrentBus()->Close(handle);
  }
}

TEST(OpenDriverTerminal, TheHandleIsExclusiveUntilTheCallerClosesIt) {
  SimAttachments sim(Scenario({DriverTerminal("usb", "D000000000000001")}));
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  std::array<std::uint8_t, 18> descriptor{};
  const std::uint16_t any = 0xFFFF;
  const auto first = pxt::OpenDriverTerminal(VOXA_GUID_SMARTCARD_READER, &any, "D000000000000001", descriptor.data());
  // The first open must succeed before exclusivity can be checked.
  ASSERT_NE(first, platform::kInvalidDevice);
  EXPECT_EQ(pxt::OpenDriverTerminal(VOXA_GUID_SMARTCARD_READER, &any, "D000000000000001", descriptor.data()),
            platform::kInvalidDevice);
  platform::CurrentBus()->Close(first);
  EXPECT_TRUE(sim.AllDriverHandlesClosed());
}

// ---- The run's terminal in DFU mode: by device id or by its USB port -------------

std::optional<std::string> LocationOf(const char* classGuid, const std::string& pathPart) {
  // Returns the location of the first interface of that class whose path contains pathPart, using
  // a case-sensitive substring test. With no such interface it returns nullopt.
  std::vector<platform::InterfaceInfo> list;
  platform::CurrentBus()->ListInterfaces(classGuid, list);
  for (const auto& info : list)
    if (info.path.find(pathPart) != std::string::npos) return info.location;
  return std::nullopt;
}

// Builds a run's terminal record from the normalised key of the id and an optional port.
pxt::RunTerminal RunOf(const char* id, std::optional<std::string> location) {
  pxt::RunTerminal run;
  run.deviceId = pxt::KeyOfNormalisedId(id);
  run.location = std::move(location);
  return run;
}

// "a" waits in its loader without a serial number, after a failed
// manifestation; "b" runs its application in another port.
const std::string kLoaderAndApplication =
    Scenario({DriverTerminal("a", "A000000000000001",
                             R"("faults":{"startState":"dfuERROR","startStatus":10,"loaderSerial":""})"),
              DriverTerminal("b", "B000000000000002")});

TEST(OpenLoaderOf, TakesTheDeviceIdOrTheTerminalsPort) {
  SimAttachments sim(kLoaderAndApplication);
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  // "a" has no loader serial, so it is found by its DFU product id in the path. "b" is found by
  // its serial.
  const auto portOfA = LocationOf(VOXA_GUID_VENDOR_DRIVER, "pid_df55");
  const auto portOfB = LocationOf(VOXA_GUID_VENDOR_DRIVER, "b000000000000002");
  ASSERT_TRUE(portOfA && portOfB);
  ASSERT_NE(*portOfA, *portOfB);
  struct Case {
    const char* name;
    pxt::RunTerminal run;
    bool found;
  };
  // A port finds the loader whatever id the run names. Without a port, the serial-less loader
  // cannot be found, and b's port holds no loader.
  const Case cases[] = {
      {"its port, whatever serial number", RunOf("A000000000000001", portOfA), true},
      {"another terminal's id, in its port", RunOf("B000000000000002", portOfA), true},
      {"no serial number and no port", RunOf("A000000000000001", std::nullopt), false},
      {"a port without a loader", RunOf("A000000000000001", portOfB), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, 18> descriptor{};
    const pxt::DeviceOwner loader = pxt::OpenLoaderOf(c.run, descriptor.data());
    EXPECT_EQ(loader.IsOpen(), c.found);
    if (c.found) {
      // Whatever the route, what is opened is the loader, with product id 0xDF55.
      EXPECT_EQ(pxt::DescriptorProductId(descriptor.data()), 0xDF55);
    }
  }
  // Each DeviceOwner gave up its handle when its loop iteration ended.
  EXPECT_TRUE(sim.AllDriverHandlesClosed());
}

// A loader that is still there after the run reports its failure, even when
// it names itself otherwise: the run never ends with 0 then.
TEST(FinishDfuTransfer, ALoaderInTheTerminalsPortIsNoSuccess) {
  SimAttachments sim(kLoaderAndApplication);
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  // The status code starts at 0, so a failure code afterwards can only come from FinishDfuTransfer
  // finding the loader still in a's port.
  pxt::SetStatusValue(pxt::StatusValue::StatusCode, 0);
  pxt::FinishDfuTransfer(0, RunOf("A000000000000001", LocationOf(VOXA_GUID_VENDOR_DRIVER, "pid_df55")));
  EXPECT_EQ(pxt::StatusValueOf(pxt::StatusValue::StatusCode), DFU_STATUS_ERR_FIRMWARE);
  EXPECT_EQ(pxt::StatusValueOf(pxt::StatusValue::Phase), UPG_PHASE_DONE);
  EXPECT_TRUE(sim.AllDriverHandlesClosed());
}

// ---- FindCtApiTerminal --------------------------------------------------------

struct CtApiFound {
  // -1 means no terminal was found. The three buffers receive the device descriptor, the DFU
  // functional descriptor and the product string descriptor.
  std::int32_t terminal = -1;
  std::array<std::uint8_t, 18> device{};
  std::array<std::uint8_t, 9> dfu{};
  std::array<std::uint8_t, 255> product{};
};

CtApiFound FindCtApi(const char* id, std::uint16_t wanted = 0xFFFF) {
  CtApiFound found;
  // The 0xAA fill separates written bytes from untouched ones. The no-product case expects all
  // zeros, so the lookup clears the buffer.
  found.product.fill(0xAA);
  found.terminal = pxt::FindCtApiTerminal(VOXA_GUID_USB_DEVICE, &wanted, id, found.device.data(), found.dfu.data(),
                                          found.product.data());
  return found;
}

TEST(FindCtApiTerminal, FindsTheComTerminalWithTheSerialAndClosesEveryOther) {
  SimAttachments sim(Scenario({ComTerminal("three", "C000000000000003", 3, R"("dfu":{"attributes":7})"),
                               ComTerminal("seven", "C000000000000007", 7,
                                           R"("product":"NOVTM VOXA 530 V.03.20","dfu":{"attributes":11})")}));
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  // The two COM terminals sit on ports 3 and 7, and the serial picks port 7.
  const CtApiFound found = FindCtApi("C000000000000007");
  EXPECT_EQ(found.terminal, 7);
  // The functional descriptor is 9 bytes long, has type 0x21, and its third byte carries the
  // scenario's attributes, 11.
  EXPECT_EQ(found.dfu[0], 9);
  EXPECT_EQ(found.dfu[1], 0x21);
  EXPECT_EQ(found.dfu[2], 11);
  EXPECT_EQ(pxt::DescriptorProductId(found.device.data()), 0x1300);
  // A string descriptor has 2 header bytes plus 2 bytes per UTF-16 character. "NOVTM VOXA 530
  // V.03.20" has 22 characters, so its length byte is 46, and byte 2 is the low byte of 'N'.
  EXPECT_EQ(found.product[0], 2 + 2 * 22);
  EXPECT_EQ(found.product[2], 'N');
  // Both terminals were opened during the search, and none remains open afterwards.
  EXPECT_TRUE(sim.AllCtApiClosed());
}

TEST(FindCtApiTerminal, ProductIdDecidesAboveTheLowFourBitsAndALaterCandidateCanMatch) {
  // Both terminals share a serial. 4864 is 0x1300 and 4613 is 0x1205.
  SimAttachments sim(Scenario({ComTerminal("other-product", "C000000000000001", 3, R"("productId":4864)"),
                               ComTerminal("near-product", "C000000000000001", 7, R"("productId":4613)")}));
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  EXPECT_EQ(FindCtApi("C000000000000001", 0x1200).terminal, 7);  // 0x1300 passed over, 0x1205 taken
  // Neither 0x13x nor 0x120x falls under 0x140x.
  EXPECT_EQ(FindCtApi("C000000000000001", 0x1400).terminal, -1);
}

TEST(FindCtApiTerminal, NeedsADfuDescriptorButNoProductString) {
  SimAttachments sim(Scenario({ComTerminal("no-dfu", "C000000000000003", 3, R"("faults":{"noFunctionalDescriptor":true})"),
                               ComTerminal("no-product", "C000000000000007", 7, R"("faults":{"unreadableProduct":true})")}));
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  // Without a DFU functional descriptor the terminal is not a candidate, even though its serial
  // matches.
  EXPECT_EQ(FindCtApi("C000000000000003").terminal, -1);
  const CtApiFound found = FindCtApi("C000000000000007");
  EXPECT_EQ(found.terminal, 7);
  // An unreadable product string still yields the terminal, with the product buffer cleared.
  EXPECT_EQ(found.product, (std::array<std::uint8_t, 255>{}));
  EXPECT_TRUE(sim.AllCtApiClosed());
}

TEST(FindCtApiTerminal, ReachesANetworkTerminalAtItsAddress) {
  SimAttachments sim(Scenario({NetworkTerminal("lan", "ABCDEF0123456789", R"({"dhcp":false,"ipAddress":"@NET@1"})")}));
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  EXPECT_EQ(FindCtApi("ABCDEF0123456789").terminal, static_cast<std::int32_t>(VOXA_CTAPI_NETWORK_CTN));
  // A serial that differs only in its last digit finds nothing.
  EXPECT_EQ(FindCtApi("ABCDEF0123456780").terminal, -1);
  EXPECT_TRUE(sim.AllCtApiClosed());
}

TEST(FindCtApiTerminalByPath, ComparesTheSerialDigitsOfThePath) {
  // The network terminal's serial is written in lower case in the scenario, but the upper-case
  // query below still reaches it.
  SimAttachments sim(Scenario({ComTerminal("serial", "C000000000000003", 3),
                               NetworkTerminal("lan", "abcdef0123456789", R"({"dhcp":true,"dhcpServer":"@NET@1"})")}));
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  const std::uint16_t any = 0xFFFF;
  // The COM terminal yields its port number, 3.
  EXPECT_EQ(pxt::FindCtApiTerminalByPath(VOXA_GUID_USB_DEVICE, &any, "ABCDEF0123456789"), 0x4600);
  EXPECT_EQ(pxt::FindCtApiTerminalByPath(VOXA_GUID_USB_DEVICE, &any, "C000000000000003"), 3);
  EXPECT_EQ(pxt::FindCtApiTerminalByPath(VOXA_GUID_USB_DEVICE, &any, "C000000000000004"), -1);
  // Either a null product-id pointer or a null class GUID yields -1.
  EXPECT_EQ(pxt::FindCtApiTerminalByPath(VOXA_GUID_USB_DEVICE, nullptr, "C000000000000003"), -1);
  EXPECT_EQ(pxt::FindCtApiTerminalByPath(nullptr, &any, "C000000000000003"), -1);
  EXPECT_TRUE(sim.AllCtApiClosed());
}

}  // namespace
}  // namespace pxt_test
