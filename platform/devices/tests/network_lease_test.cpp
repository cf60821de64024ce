// The DHCP lease readers of the network adapter path, and the rule that turns
// an interface's addresses and leases into the adapter's TCP/IP settings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "linux_net_adapter.h"
#include "linux_net_lease.h"
#include "linux_net_manager.h"

namespace platform {
namespace {

// Packs the octets with the first one in the top byte, so Ip(192, 168, 100, 1) is 0xC0A86401.
constexpr Ipv4 Ip(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

TEST(NetworkLease, DottedAddresses) {
  struct Case {
    const char* text;
    std::optional<Ipv4> address;
  };
  const Case cases[] = {
      {"192.168.100.1", Ip(192, 168, 100, 1)},
      {"0.0.0.0", Ip(0, 0, 0, 0)},
      {"255.255.255.255", Ip(255, 255, 255, 255)},
      {"010.001.000.009", Ip(10, 1, 0, 9)},
      {"256.1.1.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.0004", std::nullopt},
      {"1..3.4", std::nullopt},
      {"1.2.3.-4", std::nullopt},
      {"1.2.3.4/24", std::nullopt},
      {"", std::nullopt},
      {"fe80::1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDottedIpv4(c.text), c.address);
  }
  EXPECT_EQ(FormatIpv4(Ip(10, 1, 0, 9)), "10.1.0.9");
}

TEST(NetworkLease, NetworkdLeases) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<DhcpLease> lease;
  };
  // Only ADDRESS and SERVER_ADDRESS count, and both must be present and dotted. A repeated key
  // keeps its last value. The NUL case passes a length of 40 so that the string keeps its embedded
  // NUL: 15 characters, the NUL, a newline, 22 characters and a final newline.
  const Case cases[] = {
      {"as written", "# This is private data. Do not parse.\nADDRESS=192.168.7.20\nNETMASK=255.255.255.0\n"
                     "SERVER_ADDRESS=192.168.7.1\nLIFETIME=3600\n",
       DhcpLease{Ip(192, 168, 7, 20), Ip(192, 168, 7, 1)}},
      {"no trailing newline, CRLF", "SERVER_ADDRESS=10.0.0.1\r\nADDRESS=10.0.0.2", DhcpLease{Ip(10, 0, 0, 2), Ip(10, 0, 0, 1)}},
      {"no server", "ADDRESS=192.168.7.20\n", std::nullopt},
      {"no address", "SERVER_ADDRESS=192.168.7.1\n", std::nullopt},
      {"server not dotted", "ADDRESS=192.168.7.20\nSERVER_ADDRESS=gateway.local\n", std::nullopt},
      {"a later bad value wins", "ADDRESS=1.2.3.4\nSERVER_ADDRESS=1.2.3.1\nSERVER_ADDRESS=x\n", std::nullopt},
      {"keys are exact", "XADDRESS=1.2.3.4\nSERVER_ADDRESSX=1.2.3.1\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"NUL inside", std::string("ADDRESS=1.2.3.4\0\nSERVER_ADDRESS=1.2.3.1\n", 40), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseNetworkdLease(c.text), c.lease);
  }
}

TEST(NetworkLease, DhclientLeases) {
  // The first block's quoted domain-name holds ";" and "}", which must not end the statement or
  // the block. The comment line holds "{" and "lease", which must not start a block.
  const std::string two =
      "lease {\n  interface \"usb0\";\n  fixed-address 192.168.7.20;\n  option subnet-mask 255.255.255.0;\n"
      "  option dhcp-server-identifier 192.168.7.9;\n  option domain-name \"a;b}\";\n  renew 4 2026/12/17 10:00:00;\n}\n"
      "# comment { lease\n"
      "lease {\n  interface \"usb0\";\n  fixed-address 192.168.7.20;\n"
      "  option dhcp-server-identifier 192.168.7.1;\n}\n";
  struct Case {
    const char* name;
    std::string text;
    const char* interfaceName;
    std::optional<DhcpLease> lease;
  };
  const Case cases[] = {
      {"the newest block", two, "usb0", DhcpLease{Ip(192, 168, 7, 20), Ip(192, 168, 7, 1)}},
      {"another interface's", two, "eth0", std::nullopt},
      {"a block without an interface", "lease { fixed-address 10.0.0.2; option dhcp-server-identifier 10.0.0.1; }",
       "usb0", DhcpLease{Ip(10, 0, 0, 2), Ip(10, 0, 0, 1)}},
      {"cut off while written", two + "lease {\n  interface \"usb0\";\n  fixed-address 192.168.7.21;\n"
                                      "  option dhcp-server-identifier 192.168.7.5;\n",
       "usb0", DhcpLease{Ip(192, 168, 7, 20), Ip(192, 168, 7, 1)}},
      {"no server identifier", "lease { interface \"usb0\"; fixed-address 10.0.0.2; }", "usb0", std::nullopt},
      {"quote never closed", "lease { interface \"usb0; fixed-address 10.0.0.2; }", "usb0", std::nullopt},
      {"not a lease block", "alias { interface \"usb0\"; fixed-address 10.0.0.2; "
                            "option dhcp-server-identifier 10.0.0.1; }", "usb0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseDhclientLeases(c.text, c.interfaceName), c.lease);
  }
}

// A DHCP reply: BOOTP header with yiaddr (192.168.7.20 unless told), the
// magic cookie, then the options.
std::string DhcpMessage(std::vector<std::uint8_t> options, Ipv4 yiaddr = Ip(192, 168, 7, 20)) {
  // The 240 bytes up to and including the cookie come before the options, and byte 0 set to 2
  // marks a reply.
  std::string bytes(240, '\0');
  bytes[0] = 2;
  // yiaddr fills bytes 16 to 19, top octet first: for i = 0 the shift is 24, so byte 16 gets 192
  // for 192.168.7.20.
  for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(16 + i)] = static_cast<char>(yiaddr >> (24 - 8 * i) & 0xFF);
  bytes[236] = 99;
  bytes[237] = static_cast<char>(130);
  bytes[238] = 83;
  bytes[239] = 99;
  bytes.append(options.begin(), options.end());
  return bytes;
}

TEST(NetworkLease, DhcpcdLeases) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<DhcpLease> lease;
  };
  const DhcpLease expected{Ip(192, 168, 7, 20), Ip(192, 168, 7, 1)};
  // Options are code, length and value. The server id must be four bytes long. The end option
  // stops the scan, so a server id after it is not seen. An option cut off by the end of the
  // message voids the lease, and so does a zero yiaddr, a changed cookie byte or a message shorter
  // than 240 bytes.
  const Case cases[] = {
      {"ack with server id", DhcpMessage({53, 1, 5, 0, 54, 4, 192, 168, 7, 1, 255}), expected},
      {"no end option", DhcpMessage({54, 4, 192, 168, 7, 1}), expected},
      {"server id of the wrong length", DhcpMessage({54, 5, 192, 168, 7, 1, 1, 255}), std::nullopt},
      {"option runs past the end", DhcpMessage({53, 1, 5, 54, 4, 192, 168}), std::nullopt},
      {"after the end option", DhcpMessage({255, 54, 4, 192, 168, 7, 1}), std::nullopt},
      {"no address", DhcpMessage({54, 4, 192, 168, 7, 1}, 0), std::nullopt},
      {"bad cookie", [] { auto b = DhcpMessage({54, 4, 192, 168, 7, 1}); b[238] = 0; return b; }(), std::nullopt},
      {"too short", std::string(100, '\x01'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseDhcpcdLease(c.bytes), c.lease);
  }
}

TEST(NetworkLease, InterfaceNamesFitForFileNames) {
  // "sixteen-chars-xx" has only characters that pass elsewhere, so its sixteen characters alone
  // make it fail.
  for (const char* good : {"usb0", "enx0a1b2c3d4e5f", "eth0.5", "wan-1_a"}) EXPECT_TRUE(IsPlainInterfaceName(good)) << good;
  for (const char* bad : {"", ".", "..", "a/b", "../x", "usb0 ", "a\\b", "sixteen-chars-xx", "a*"})
    EXPECT_FALSE(IsPlainInterfaceName(bad)) << bad;
}

// The sources are read under the root, in their order; a file that is missing
// or malformed gives nothing, and only plain interface names make file names.
TEST(NetworkLease, FindsTheLeasesOfEverySourceUnderTheRoot) {
  // A directory named after the process id keeps concurrent runs apart, and remove_all first
  // clears whatever an earlier run left.
  const auto root = std::filesystem::path(::testing::TempDir()) / ("leases_" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  const auto write = [&](const std::string& relative, const std::string& bytes) {
    std::filesystem::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary) << bytes;
  };
  // File "7" matches the index 7 passed below. File "8" belongs to another index and must not
  // appear.
  write("run/systemd/netif/leases/7", "ADDRESS=10.0.0.2\nSERVER_ADDRESS=10.0.0.1\n");
  write("run/systemd/netif/leases/8", "ADDRESS=10.0.8.2\nSERVER_ADDRESS=10.0.8.1\n");
  write("var/lib/NetworkManager/internal-1234-usb0.lease", "ADDRESS=10.0.1.2\nSERVER_ADDRESS=10.0.1.1\n");
  // "xusb0" must not count for usb0, so the name is matched whole, not by suffix.
  write("var/lib/NetworkManager/internal-1234-xusb0.lease", "ADDRESS=10.0.9.2\nSERVER_ADDRESS=10.0.9.1\n");
  write("var/lib/NetworkManager/dhclient-1234-usb0.lease",
        "lease { interface \"usb0\"; fixed-address 10.0.2.2; option dhcp-server-identifier 10.0.2.1; }");
  // A malformed per-interface dhclient file gives nothing, and dhclient's shared file is still
  // read after it.
  write("var/lib/dhcp/dhclient.usb0.leases", "garbage {{{ ;;; \"");
  write("var/lib/dhcp/dhclient.leases",
        "lease { interface \"usb0\"; fixed-address 10.0.3.2; option dhcp-server-identifier 10.0.3.1; }");
  write("var/lib/dhcpcd/usb0.lease", DhcpMessage({54, 4, 192, 168, 7, 1}));
  std::filesystem::create_directories(root / "var/lib/dhcpcd/dhcpcd-usb0.lease");  // a directory: skipped

  // The order follows the sources: networkd by index, both NetworkManager files, dhclient's shared
  // file, then dhcpcd.
  const std::vector<DhcpLease> all{{Ip(10, 0, 0, 2), Ip(10, 0, 0, 1)},
                                   {Ip(10, 0, 2, 2), Ip(10, 0, 2, 1)},  // NetworkManager's, by file name
                                   {Ip(10, 0, 1, 2), Ip(10, 0, 1, 1)},
                                   {Ip(10, 0, 3, 2), Ip(10, 0, 3, 1)},
                                   {Ip(192, 168, 7, 20), Ip(192, 168, 7, 1)}};
  EXPECT_EQ(FindDhcpLeases(root.string(), 7, "usb0"), all);
  // A name that is no plain file name: only the source found by index.
  EXPECT_EQ(FindDhcpLeases(root.string(), 7, "../usb0"), (std::vector<DhcpLease>{all[0]}));
  // No source exists for index 9 or for eth9, and none at all under a missing root, so both
  // results are empty.
  EXPECT_TRUE(FindDhcpLeases(root.string(), 9, "eth9").empty());
  EXPECT_TRUE(FindDhcpLeases((root / "missing").string(), 7, "usb0").empty());
  std::filesystem::remove_all(root);
}

TEST(NetworkLease, NmcliDhcpOptions) {
  const std::string answer =
      "DHCP4.OPTION[1]:broadcast_address = 10.42.0.255\nDHCP4.OPTION[2]:dhcp_lease_time = 3600\n"
      "DHCP4.OPTION[3]:dhcp_server_identifier = 10.42.0.1\nDHCP4.OPTION[4]:ip_address = 10.42.0.77\n";
  struct Case {
    const char* name;
    std::string output;
    std::optional<DhcpLease> lease;
  };
  // Only dhcp_server_identifier and ip_address count, each read after " = ". Extra text after an
  // address, or a line with no "=", spoils the lease.
  const Case cases[] = {
      {"as nmcli prints it", answer, DhcpLease{Ip(10, 42, 0, 77), Ip(10, 42, 0, 1)}},
      {"no server", "DHCP4.OPTION[4]:ip_address = 10.42.0.77\n", std::nullopt},
      {"other fields only", "GENERAL.DEVICE:usb0\nIP4.ADDRESS[1]:10.42.0.77/24\n", std::nullopt},
      {"not an address", "DHCP4.OPTION[3]:dhcp_server_identifier = 10.42.0.1 x\n"
                         "DHCP4.OPTION[4]:ip_address = 10.42.0.77\n", std::nullopt},
      {"an option line without '='", "DHCP4.OPTION[3]:dhcp_server_identifier\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseNmcliDhcpOptions(c.output), c.lease);
  }
}

// nmcli gets the interface name as one argument, no shell in between; one that
// never answers is given up on.
TEST(NetworkLease, AsksNetworkManagerThroughNmcli) {
  const auto root = std::filesystem::path(::testing::TempDir()) / ("nmcli_" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "usr/bin");
  const auto nmcli = root / "usr/bin/nmcli";
  // Writes a shell script as the stub nmcli under root/usr/bin and makes it executable.
  const auto install = [&](const std::string& script) {
    std::ofstream(nmcli) << "#!/bin/sh\n" << script;
    ::chmod(nmcli.c_str(), 0755);
  };
  EXPECT_EQ(AskNetworkManager(root.string(), "usb0"), std::nullopt);  // not installed

  // The stub writes each argument on its own line to nmcli.args, then prints two option lines.
  install("printf '%s\\n' \"$@\" > \"$0.args\"\n"
          "echo 'DHCP4.OPTION[3]:dhcp_server_identifier = 10.42.0.1'\n"
          "echo 'DHCP4.OPTION[4]:ip_address = 10.42.0.77'\n");
  EXPECT_EQ(AskNetworkManager(root.string(), "usb0;x"), std::nullopt);  // no such name is passed on
  // No args file exists, so the stub never ran for the refused name.
  EXPECT_FALSE(std::filesystem::exists(root / "usr/bin/nmcli.args"));
  // A name that starts with a dash is refused as well.
  EXPECT_EQ(AskNetworkManager(root.string(), "-usb0"), std::nullopt);
  EXPECT_EQ(AskNetworkManager(root.string(), "usb0"), (DhcpLease{Ip(10, 42, 0, 77), Ip(10, 42, 0, 1)}));
  std::ifstream argsFile(root / "usr/bin/nmcli.args");
  std::vector<std::string> arguments;
  for (std::string line; std::getline(argsFile, line);) arguments.push_back(line);
  // The interface name comes last, as one argument, after the terse request for the DHCP4 fields.
  EXPECT_EQ(arguments, (std::vector<std::string>{"-t", "-f", "DHCP4", "device", "show", "usb0"}));

  // A stub that sleeps 30 seconds must be given up on. A stub that exits with 3 also gives
  // nothing.
  install("exec sleep 30\n");
  EXPECT_EQ(AskNetworkManager(root.string(), "usb0"), std::nullopt);
  install("exit 3\n");
  EXPECT_EQ(AskNetworkManager(root.string(), "usb0"), std::nullopt);
  std::filesystem::remove_all(root);
}

TEST(NetworkLease, SettingsFromAddressesAndLeases) {
  const InterfaceAddress fixed{Ip(10, 0, 0, 5), false};
  const InterfaceAddress fixed2{Ip(10, 1, 0, 5), false};
  const InterfaceAddress dynamic{Ip(192, 168, 7, 20), true};
  const DhcpLease inForce{Ip(192, 168, 7, 20), Ip(192, 168, 7, 1)};
  const DhcpLease stale{Ip(192, 168, 7, 99), Ip(192, 168, 7, 9)};
  struct Case {
    const char* name;
    std::vector<InterfaceAddress> addresses;
    std::vector<DhcpLease> leases;
    bool known, dhcp;
    std::optional<Ipv4> server;
    std::vector<Ipv4> fixedAddresses;
  };
  // Settings are known only when the interface has an address. Any dynamic address turns dhcp on
  // and empties the fixed list. The server comes from the lease whose address is on the interface,
  // so the stale lease is passed over. A fixed address that matches a lease in force also counts
  // as dhcp.
  const Case cases[] = {
      {"nothing", {}, {}, false, false, std::nullopt, {}},
      {"only a lease, no address", {}, {inForce}, false, false, std::nullopt, {}},
      {"fixed addresses in order", {fixed, fixed2}, {}, true, false, std::nullopt, {fixed.address, fixed2.address}},
      {"dynamic with its lease", {dynamic}, {stale, inForce}, true, true, inForce.server, {}},
      {"dynamic, stale lease only", {dynamic}, {stale}, true, true, std::nullopt, {}},
      {"dynamic next to fixed, no lease", {fixed, dynamic}, {}, true, true, std::nullopt, {}},
      {"fixed address of a lease in force", {InterfaceAddress{inForce.address, false}}, {inForce}, true, true,
       inForce.server, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AdapterTcpip tcpip = DecideAdapterTcpip(c.addresses, c.leases);
    EXPECT_EQ(tcpip.known, c.known);
    EXPECT_EQ(tcpip.dhcp, c.dhcp);
    EXPECT_EQ(tcpip.dhcpServer, c.server);
    EXPECT_EQ(tcpip.fixedAddresses, c.fixedAddresses);
  }
}

// The instance is four uppercase hex digits, and 0 or any value above 0xFFFF has none. The id puts
// the value, padded to eight digits, in the first GUID field.
TEST(NetworkLease, AdapterNames) {
  EXPECT_EQ(AdapterInstanceOf(0x12), "0012");
  EXPECT_EQ(AdapterInstanceOf(0xFFFF), "FFFF");
  EXPECT_EQ(AdapterInstanceOf(0x10000), std::nullopt);
  EXPECT_EQ(AdapterInstanceOf(0), std::nullopt);
  EXPECT_EQ(AdapterIdOf(0x2A), "{0000002A-0000-0000-0000-000000000000}");
}

}  // namespace
}  // namespace platform
