// The exports end to end through a voxa-sim daemon: the device bus reached
// over its Unix socket, as VOXA_DEVICE_BUS=sim:PATH selects it, and its COM
// and network terminals through CTVOX32 and the daemon's CT-API transports.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "PXTDFUUpgrade.h"
#include "enumeration_scenarios.h"
#include "sim/testing/sim_daemon.h"

namespace pxt_test {
namespace {

// One scenario holds four terminals: a driver terminal in application mode, a driver terminal that
// starts in dfuIDLE, a network terminal, and a COM terminal on port 9.
TEST(ThroughDaemon, ListsQueriesVersionsAndAttributes) {
  simtest::SimDaemon daemon(VOXA_SIM_EXE,
                   Scenario({DriverTerminal("usb", "D000000000000001",
                                            R"("product":"NOVTM VOXA 530 V.03.20","dfu":{"attributes":11})"),
                             DriverTerminal("dfu", "D000000000000002",
                                            R"("faults":{"startState":"dfuIDLE"},"firmware":"3.2.0","loader":"1.0.4")"),
                             NetworkTerminal("lan", "ABCDEF0123456789",
                                             R"({"dhcp":false,"ipAddress":"127.0.78.1"})",
                                             R"("product":"NOVTM VOXA 520 LAN","dfu":{"attributes":7})"),
                             ComTerminal("serial", "C000000000000009", 9,
                                         R"("product":"NOVTM VOXA 530 COM","firmware":"3.5.1","loader":"1.2.3")")}));
  ASSERT_TRUE(daemon.Ready());

  const DeviceList list = FetchDeviceList();
  EXPECT_EQ(list.result, 0u);
  // The list follows the scenario's order, and the network terminal's id is listed in lowercase
  // although the scenario gives it in uppercase.
  EXPECT_EQ(list.ids, (std::vector<std::string>{"D000000000000001", "D000000000000002", "abcdef0123456789",
                                                 "C000000000000009"}));
  // Index 1 is the terminal in DFU mode, whose name is not checked here.
  ASSERT_EQ(list.names.size(), 4u);
  EXPECT_EQ(list.names[0], "NOVTM VOXA 530 V.03.20");
  EXPECT_EQ(list.names[2], "NOVTM VOXA 520 LAN");
  EXPECT_EQ(list.names[3], "NOVTM VOXA 530 COM");

  std::uint32_t firmware = 0, loader = 0, attributes = 0;
  std::int32_t type = 0;
  // terminal starts at 0xFFFF so the check below shows the call wrote 0.
  std::uint16_t terminal = 0xFFFF;
  std::array<char, 130> data{};
  // The lowercase id still finds the first terminal. Its firmware 0x0320 is read from the
  // "V.03.20" in the product string, and a driver-attached terminal reports terminal number 0.
  EXPECT_EQ(GetwBCDDeviceFWVersion("d000000000000001", 16, &firmware, &loader, &type, &terminal, data.data()), 0u);
  EXPECT_EQ(firmware, 0x0320u);
  EXPECT_EQ(terminal, 0);
  EXPECT_EQ(GetwBCDDeviceFWVersion("D000000000000002", 16, &firmware, &loader, &type, &terminal, data.data()), 0u);
  EXPECT_EQ(type, 530);
  // The firmware "3.2.0" and the loader "1.0.4" come back as 0x01 followed by one byte per part:
  // 0x1030200 and 0x1010004.
  EXPECT_EQ(firmware, 0x1030200u);
  EXPECT_EQ(loader, 0x1010004u);

  EXPECT_EQ(GetwBCDDeviceFWVersion("C000000000000009", 16, &firmware, &loader, &type, &terminal, data.data()), 0u);
  // A COM terminal reports its port, 9, as its terminal number. "3.5.1" and "1.2.3" are packed the
  // same way as above.
  EXPECT_EQ(terminal, 9);
  EXPECT_EQ(type, 530);
  EXPECT_EQ(firmware, 0x1030501u);
  EXPECT_EQ(loader, 0x1010203u);

  EXPECT_EQ(GetDFUAttributes("abcdef0123456789", 16, &attributes), 0u);  // over TCP
  EXPECT_EQ(attributes, 7u);
  EXPECT_EQ(GetDFUAttributes("D000000000000001", 16, &attributes), 0u);
  EXPECT_EQ(attributes, 11u);
  // No terminal has this id, so the call returns 0xDF550006.
  EXPECT_EQ(GetDFUAttributes("D000000000000009", 16, &attributes), 0xDF550006u);
}

}  // namespace
}  // namespace pxt_test
