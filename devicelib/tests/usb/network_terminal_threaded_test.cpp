// A terminal attached as a USB network adapter, on the Linux backend
// (VOXA_DEVICE_BUS unset): umockdev shows the simulated terminal with a
// network interface below it, and that interface is a real one (the host end
// of a veth pair in the test's own network namespace), so its addresses come
// from the kernel and the leases from files the test writes. The CT-API side
// listens on a loopback address inside that namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PXTDFUUpgrade.h"
#include "adapter_address.h"
#include "ctapi_candidate.h"
#include "emulated_terminal.h"
#include "export_calls.h"
#include "platform/devices/device_bus.h"
#include "platform/devices/driver_contract.h"
#include "platform/devices/notification.h"
#include "private_network.h"
#include "sim/transport/tcp_terminal_server.h"
#include "sim/virtual_bus.h"
#include "tcp_credentials.h"
#include "transfer_sim_fixture.h"

namespace pxt::test {
namespace {

// Before any thread: every thread of the test lives in the namespace.
const bool kInPrivateNetwork = EnterPrivateNetwork();

constexpr char kTerminalUsbPath[] = "/devices/pci0000:00/0000:00:14.0/usb1/1-1";
constexpr char kPathDigits[] = "0123456789abcdef";
const char* const kClasses[] = {VOXA_GUID_VENDOR_DRIVER, VOXA_GUID_SMARTCARD_READER, VOXA_GUID_USB_DEVICE};

// In application mode the terminal's first interface is bound to cdc_ether,
// which made the host interface; in its loader it has none.
std::vector<std::string> NetworkInterfaceRecords(const sim::Terminal& terminal, const std::string& parent) {
  if (terminal.CurrentPresence().mode != sim::Mode::Application) return {};
  const std::string function = parent + "/1-1:1.0";
  const std::string index = std::to_string(HostInterfaceIndex());
  return {"P: " + function + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=cdc_ether\n"
                             "A: bInterfaceClass=02\\n\nA: bInterfaceSubClass=06\\n\n",
          "P: " + function + "/net/" + kHostInterface + "\nE: SUBSYSTEM=net\nE: INTERFACE=" + kHostInterface +
              "\nE: IFINDEX=" + index + "\nA: ifindex=" + index + "\\n\n"};
}

sim::TerminalConfig NetworkTerminal() {
  auto config = DriverTerminal();
  config.attach = sim::AttachKind::Network;
  return config;
}

// A DHCP reply as dhcpcd keeps it: BOOTP header with yiaddr, the magic
// cookie, option 53 (ACK) and option 54 (server identifier).
std::string DhcpcdLease(std::array<std::uint8_t, 4> yiaddr, std::array<std::uint8_t, 4> server) {
  std::string bytes(240, '\0');
  bytes[0] = 2;  // BOOTREPLY
  std::copy(yiaddr.begin(), yiaddr.end(), bytes.begin() + 16);
  const char cookie[] = {99, static_cast<char>(130), 83, 99};
  std::copy(cookie, cookie + 4, bytes.begin() + 236);
  bytes += std::string{53, 1, 5, 54, 4};
  bytes.append(server.begin(), server.end());
  bytes += static_cast<char>(255);
  return bytes;
}

class NetworkTerminalTest : public SimulatedTransfer {
 protected:
  void SetUp() override {
    if (!kInPrivateNetwork) GTEST_SKIP() << PrivateNetworkProblem();
    SimulatedTransfer::SetUp();
    Usb().SetChildRecords(NetworkInterfaceRecords);
    leaseRoot_ = Path("root");
    std::filesystem::create_directories(leaseRoot_);
    ::setenv("VOXA_NET_LEASE_ROOT", leaseRoot_.c_str(), 1);
    bus_ = InstallLinuxBus();
    for (const char* guid : kClasses)
      subscriptions_.push_back(bus_->Subscribe(guid, [this](std::uint32_t code, const std::string& cls,
                                                            const std::string& path) {
        if (cls == VOXA_GUID_USB_DEVICE) {
          std::lock_guard lock(usbDeviceMutex_);
          usbDeviceNotices_.push_back(code);
        }
        // What the wizard does with every notification it gets.
        const auto notification = platform::BuildDeviceInterfaceNotification(cls, path);
        ConfigurationChange(code, notification.Data());
      }));
  }

  void TearDown() override {
    if (!kInPrivateNetwork) return;
    EXPECT_TRUE(WaitForLibraryThreads(std::chrono::seconds(60)));
    server_.reset();
    Usb().Unplug();
    for (const auto s : subscriptions_) bus_->Unsubscribe(s);
    bus_.reset();
    ::unsetenv("VOXA_NET_LEASE_ROOT");
    SimulatedTransfer::TearDown();
  }

  // The network interface is made after the USB device (as the kernel does):
  // the terminal is plugged in once the host sees it as a network adapter.
  // The host has heard of it too (the USB device's arrival and its
  // interface's), as a user sees it listed before starting: a late arrival
  // would reach a transfer that has just begun and pass for the terminal's
  // return. Arrivals before the last removal are an earlier appearance's.
  void Plug(const sim::TerminalConfig& config) {
    Usb().Plug(config);
    WaitForAdapter();
    const auto heard = [&] {
      std::lock_guard lock(usbDeviceMutex_);
      const auto lastRemoval = std::find(usbDeviceNotices_.rbegin(), usbDeviceNotices_.rend(), PXT_DEVICE_REMOVE_COMPLETE);
      return std::count(lastRemoval.base(), usbDeviceNotices_.end(), PXT_DEVICE_ARRIVAL) >= 2;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!heard() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Not asserted: umockdev's preload loses an event now and then ("failed
    // to map fd to a path"), and an arrival that never comes cannot come late.
  }

  void WaitForAdapter() {
    ASSERT_TRUE(Usb().WaitPublished(sim::Mode::Application));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      std::vector<platform::InterfaceInfo> found;
      bus_->ListInterfaces(VOXA_GUID_USB_DEVICE, found);
      if (found.size() == 1 && found[0].driverKey) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the terminal never became a network adapter";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void WriteLease(const std::string& relative, const std::string& bytes) {
    const auto path = leaseRoot_ / relative;
    std::filesystem::create_directories(path.parent_path());
    {
      std::ofstream(path, std::ios::binary) << bytes;
    }
    if (path.filename() == "nmcli") ::chmod(path.c_str(), 0755);  // a stand-in for NetworkManager's
  }

  // The terminal's CT-API side, at port 9700 of address.
  void Listen(const std::string& address) {
    std::string error;
    server_ = sim::transport::TcpTerminalServer::Create(
        address, sim::transport::kTerminalTcpPort, {kDefaultTcpUser, kDefaultTcpPassword},
        [](const std::vector<std::uint8_t>& command) { return Usb().CtApiCommand(command); }, &error);
    ASSERT_TRUE(server_) << error;
  }

  // The adapter as the library's pass 2 sees it.
  std::optional<platform::InterfaceInfo> Adapter() {
    std::vector<platform::InterfaceInfo> found;
    EXPECT_EQ(bus_->ListInterfaces(VOXA_GUID_USB_DEVICE, found), std::error_code());
    if (found.size() != 1) return std::nullopt;
    return found[0];
  }

  std::shared_ptr<platform::DeviceBus> bus_;
  std::vector<platform::Subscription> subscriptions_;
  std::mutex usbDeviceMutex_;
  std::vector<std::uint32_t> usbDeviceNotices_;  // of the USB device class, in order
  std::filesystem::path leaseRoot_;
  std::unique_ptr<sim::transport::TcpTerminalServer> server_;
};

TEST_F(NetworkTerminalTest, IsPresentedAsANetworkAdapterOfItsInterface) {
  ASSERT_TRUE(SetHostAddresses({{"192.168.7.1/24", false}}));
  Plug(NetworkTerminal());
  const auto adapter = Adapter();
  ASSERT_TRUE(adapter);
  char instance[8];
  std::snprintf(instance, sizeof instance, "%04X", HostInterfaceIndex());
  EXPECT_EQ(adapter->driverKey, std::string(VOXA_GUID_NET_ADAPTER_CLASS) + "\\" + instance);
  EXPECT_NE(adapter->path.find(std::string("#") + kPathDigits + "#"), std::string::npos) << adapter->path;
  // The network driver serves it, not ours: no vendor driver or reader interface.
  for (const char* guid : {VOXA_GUID_VENDOR_DRIVER, VOXA_GUID_SMARTCARD_READER}) {
    std::vector<platform::InterfaceInfo> found;
    EXPECT_EQ(bus_->ListInterfaces(guid, found), std::error_code());
    EXPECT_TRUE(found.empty()) << guid;
  }
  // Keys of other adapters, or of no adapter at all, do not exist.
  platform::RegistryValue value;
  const std::string classKey =
      std::string("SYSTEM\\CurrentControlSet\\Control\\Class\\") + VOXA_GUID_NET_ADAPTER_CLASS + "\\";
  EXPECT_EQ(bus_->QueryRegistryValue(classKey + "0001", "NetCfgInstanceId", value),
            platform::SystemError(2u));  // loopback
  EXPECT_EQ(bus_->QueryRegistryValue(classKey + "../x", "NetCfgInstanceId", value), platform::SystemError(2u));
  EXPECT_EQ(bus_->QueryRegistryValue(classKey + instance, "DriverDesc", value), platform::SystemError(2u));
}

TEST_F(NetworkTerminalTest, TerminalAddressFromTheInterfaceAndTheLeases) {
  using Addresses = std::vector<std::pair<std::string, bool>>;
  const std::string networkd = "run/systemd/netif/leases/" + std::to_string(HostInterfaceIndex());
  const std::string host = kHostInterface;
  struct Case {
    const char* name;
    Addresses addresses;
    std::vector<std::pair<std::string, std::string>> leases;  // file under the root, contents
    std::int32_t result;
    const char* address;
  };
  const Case cases[] = {
      {"fixed address: the next one", {{"192.168.7.1/24", false}}, {}, 0, "192.168.7.2"},
      {"fixed .254: .255", {{"10.0.0.254/24", false}}, {}, 0, "10.0.0.255"},
      {"fixed .255: refused", {{"10.0.0.255/16", false}}, {}, -1, nullptr},
      {"two fixed addresses: the first", {{"10.1.0.5/24", false}, {"10.2.0.9/24", false}}, {}, 0, "10.1.0.6"},
      {"no IPv4 address", {}, {}, 2, nullptr},
      {"systemd-networkd lease: its server",
       {{"192.168.100.23/24", true}},
       {{networkd, "# This is private data. Do not parse.\nADDRESS=192.168.100.23\nSERVER_ADDRESS=192.168.100.1\n"}},
       0,
       "192.168.100.1"},
      {"dynamic address without a lease: no guess", {{"192.168.100.23/24", true}}, {}, 2, nullptr},
      {"garbage lease", {{"192.168.100.23/24", true}},
       {{networkd, "ADDRESS=192.168.100.23\nSERVER_ADDRESS=192.168.1000.1\n\x01\xff=\n"}}, 2, nullptr},
      {"lease of an earlier address", {{"192.168.100.23/24", true}},
       {{networkd, "ADDRESS=192.168.100.99\nSERVER_ADDRESS=192.168.100.1\n"}}, 2, nullptr},
      {"dhclient lease, newest block wins",
       {{"172.16.5.20/24", true}},
       {{"var/lib/dhcp/dhclient." + host + ".leases",
         "lease {\n  interface \"" + host + "\";\n  fixed-address 172.16.5.20;\n"
         "  option dhcp-server-identifier 172.16.5.9;\n}\n"
         "lease {\n  interface \"" + host + "\";\n  fixed-address 172.16.5.20;\n"
         "  option dhcp-server-identifier 172.16.5.1;\n}\n"}},
       0,
       "172.16.5.1"},
      {"NetworkManager's internal lease",
       {{"10.42.0.77/24", true}},
       {{"var/lib/NetworkManager/internal-5a1b2c3d-0000-4000-8000-000000000001-" + host + ".lease",
         "ADDRESS=10.42.0.77\nSERVER_ADDRESS=10.42.0.1\n"}},
       0,
       "10.42.0.1"},
      {"NetworkManager, asked through nmcli",
       {{"10.42.0.77/24", true}},
       {{"usr/bin/nmcli", "#!/bin/sh\necho 'DHCP4.OPTION[1]:dhcp_server_identifier = 10.42.0.1'\n"
                          "echo 'DHCP4.OPTION[2]:ip_address = 10.42.0.77'\n"}},
       0,
       "10.42.0.1"},
      {"dhcpcd lease", {{"10.9.8.7/24", true}},
       {{"var/lib/dhcpcd/" + host + ".lease", DhcpcdLease({10, 9, 8, 7}, {10, 9, 8, 1})}}, 0, "10.9.8.1"},
      {"a lease in force beats a fixed reading", {{"192.168.100.23/24", false}},
       {{networkd, "ADDRESS=192.168.100.23\nSERVER_ADDRESS=192.168.100.1\n"}}, 0, "192.168.100.1"},
  };
  Plug(NetworkTerminal());
  std::string product;
  Usb().Inspect([&](const sim::Terminal& t) { product = t.CurrentProduct(); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(leaseRoot_);
    for (const auto& [file, contents] : c.leases) WriteLease(file, contents);
    ASSERT_TRUE(SetHostAddresses(c.addresses));
    const auto adapter = Adapter();
    ASSERT_TRUE(adapter && adapter->driverKey);
    const auto instance = AdapterInstance(*adapter->driverKey);
    ASSERT_TRUE(instance);
    char address[32] = {};
    std::uint32_t size = sizeof address;
    EXPECT_EQ(GetAdapterTerminalAddress(instance->c_str(), address, &size), c.result);
    if (c.address != nullptr) {
      EXPECT_STREQ(address, c.address);
    }
    // Listed exactly when an address is derived: with its description and the
    // digits of its path.
    const Listing expected = c.result == 0 ? Listing{0, {product}, {kPathDigits}} : Listing{};
    EXPECT_EQ(List(), expected);
  }
}

TEST_F(NetworkTerminalTest, ListedVersionsReadAndUpgradedOverTheNetworkPath) {
  using Addresses = std::vector<std::pair<std::string, bool>>;
  struct Case {
    const char* name;
    Addresses addresses;
    std::string lease;  // systemd-networkd lease of the host interface
    const char* terminal;
  };
  const Case cases[] = {
      {"fixed address", {{"127.77.0.1/32", false}}, "", "127.77.0.2"},
      {"address from the terminal's DHCP server", {{"127.77.0.30/32", true}},
       "ADDRESS=127.77.0.30\nSERVER_ADDRESS=127.77.0.1\n", "127.77.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(leaseRoot_);
    if (!c.lease.empty()) WriteLease("run/systemd/netif/leases/" + std::to_string(HostInterfaceIndex()), c.lease);
    ASSERT_TRUE(SetHostAddresses(c.addresses));
    const auto config = NetworkTerminal();
    Plug(config);
    Listen(c.terminal);
    std::string product;
    Usb().Inspect([&](const sim::Terminal& t) { product = t.CurrentProduct(); });
    EXPECT_EQ(List(), (Listing{0, {product}, {kPathDigits}}));

    // The values themselves are held against the in-process bus below.
    const Versions versions = Query();
    EXPECT_EQ(versions.result, 0u);
    EXPECT_NE(versions.firmware, 0xFFFFFFFFu);
    EXPECT_EQ(versions.terminal, VOXA_CTAPI_NETWORK_CTN);
    EXPECT_EQ(versions.attributesResult, 0u);
    EXPECT_EQ(versions.attributes, config.dfu.attributes);

    const auto image = FirmwareImage(1500, 0x0321);
    ASSERT_EQ(Start(image), 0u);
    EXPECT_EQ(Finish(), (StatusBlock{0, 100, UPG_PHASE_DONE, UPG_ST_OK}));
    Usb().Inspect([&](const sim::Terminal& t) {
      EXPECT_TRUE(t.HasCompleteDownload());
      EXPECT_EQ(t.LastDownload(), WithoutSuffix(image));
      EXPECT_EQ(t.Firmware(), *sim::Version::Parse("3.21"));
      EXPECT_EQ(t.PacingViolations(), 0u);
      // It left application mode by the CT-API command, not by a USB detach.
      const auto& requests = t.Requests();
      EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                              [](const auto& r) { return r.text.rfind("CTAPI 20 51", 0) == 0; }));
      EXPECT_FALSE(std::any_of(requests.begin(), requests.end(),
                               [](const auto& r) { return r.text.rfind("DETACH", 0) == 0; }));
    });
    // Back with its new firmware, as a network adapter again.
    WaitForAdapter();
    EXPECT_EQ(List().ids, std::vector<std::string>{kPathDigits});
    const Versions after = Query();
    EXPECT_EQ(after.result, 0u);
    EXPECT_NE(after.firmware, versions.firmware);
    server_.reset();
    Usb().Unplug();
  }
}

// A descriptor of the test's, closed at the end of its scope.
struct TestFd {
  int fd;
  ~TestFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Asking NetworkManager for an adapter's DHCP server runs nmcli, which may
// take its two seconds: meanwhile the bus serves other callers. The stand-in
// for nmcli says it runs, then answers only when the test lets it, which the
// test does after a listing of its own has come back: a bus held while nmcli
// runs lists only after it has given up on nmcli and ended it.
TEST_F(NetworkTerminalTest, TheBusServesOtherCallersWhileNmcliRuns) {
  ASSERT_TRUE(SetHostAddresses({{"10.42.0.77/24", true}}));
  Plug(NetworkTerminal());
  const std::string started = Path("nmcli-started");
  const std::string release = Path("nmcli-release");
  ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
  const TestFd startedFd{::open(started.c_str(), O_RDWR | O_CLOEXEC)};  // its writer never waits
  ASSERT_GE(startedFd.fd, 0);
  WriteLease("usr/bin/nmcli", "#!/bin/sh\nexec 3<>'" + release + "'\necho started > '" + started +
                                  "'\nread go <&3\n"
                                  "echo 'DHCP4.OPTION[1]:dhcp_server_identifier = 10.42.0.1'\n"
                                  "echo 'DHCP4.OPTION[2]:ip_address = 10.42.0.77'\n");
  char key[128];
  std::snprintf(key, sizeof key,
                "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\"
                "{%08X-0000-0000-0000-000000000000}",
                HostInterfaceIndex());
  platform::RegistryValue server;
  std::error_code result = platform::SystemError(platform::ERROR_GEN_FAILURE);  // until the answer
  std::jthread asking([&] { result = bus_->QueryRegistryValue(key, "DhcpServer", server); });

  pollfd running{startedFd.fd, POLLIN, 0};
  ASSERT_EQ(::poll(&running, 1, 60'000), 1) << "nmcli was never run";
  std::vector<platform::InterfaceInfo> found;
  EXPECT_EQ(bus_->ListInterfaces(VOXA_GUID_USB_DEVICE, found), std::error_code());
  EXPECT_EQ(found.size(), 1u);
  // The stand-in still waits (it holds the fifo open for reading): let it answer.
  const TestFd releaseFd{::open(release.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)};
  ASSERT_GE(releaseFd.fd, 0) << "nmcli had been ended before the listing came back";
  ASSERT_EQ(::write(releaseFd.fd, "go\n", 3), 3);
  asking.join();
  EXPECT_EQ(result, std::error_code());
  const std::string expected = "10.42.0.1";
  EXPECT_EQ(server.bytes, std::vector<std::uint8_t>(expected.c_str(), expected.c_str() + expected.size() + 1));
}

// The terminal's interface comes up after the terminal, and gets its address
// after that: each time the host hears of the terminal again and refreshes
// its list, which then holds the terminal once it has an address.
TEST_F(NetworkTerminalTest, ItsInterfaceAndItsAddressArrivingAreArrivalsOfTheTerminal) {
  ASSERT_TRUE(SetHostAddresses({}));
  std::mutex mutex;
  std::vector<std::string> arrivals;
  const auto subscription = bus_->Subscribe(VOXA_GUID_USB_DEVICE, [&](std::uint32_t code, const std::string&,
                                                                      const std::string& path) {
    std::lock_guard lock(mutex);
    if (code == PXT_DEVICE_ARRIVAL) arrivals.push_back(path);
  });
  const auto waitForArrivals = [&](std::size_t wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (arrivals.size() >= wanted || std::chrono::steady_clock::now() > deadline) return arrivals;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  Plug(NetworkTerminal());
  // One arrival for the USB device, one more for its network interface.
  auto seen = waitForArrivals(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_NE(seen[1].find(std::string("#") + kPathDigits + "#"), std::string::npos) << seen[1];
  EXPECT_EQ(List(), Listing{});

  ASSERT_TRUE(SetHostAddresses({{"192.168.7.1/24", false}}));
  seen = waitForArrivals(3);
  bus_->Unsubscribe(subscription);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], seen[0]);
  EXPECT_EQ(List().ids, std::vector<std::string>{kPathDigits});
}

// An address given to the interface of a terminal the host already heard of
// with an address (a DHCP renewal, an address change during a run) is no new
// terminal: no arrival, until the terminal leaves.
TEST_F(NetworkTerminalTest, ANewAddressOfAnAddressedInterfaceIsNoArrival) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> then;
  };
  const Case cases[] = {
      {"the same address again", {{"192.168.7.1/24", true}}},
      {"another address", {{"192.168.8.1/24", true}}},
      {"a second address", {{"192.168.7.1/24", true}, {"192.168.9.1/24", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SetHostAddresses({{"192.168.7.1/24", true}}));
    // A bus that starts after that address came, and so hears of the terminal
    // exactly twice while it comes.
    const auto bus = platform::CreateLinuxUsbBus(platform::DeviceChangeSource::UdevMonitor);
    ASSERT_TRUE(bus);
    std::mutex mutex;
    std::vector<std::uint32_t> codes;
    const auto subscription = bus->Subscribe(VOXA_GUID_USB_DEVICE, [&](std::uint32_t code, const std::string&,
                                                                       const std::string&) {
      std::lock_guard lock(mutex);
      codes.push_back(code);
    });
    const auto waitFor = [&](std::uint32_t code, std::size_t count) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      for (;;) {
        {
          std::lock_guard lock(mutex);
          if (std::count(codes.begin(), codes.end(), code) >= static_cast<std::ptrdiff_t>(count) ||
              std::chrono::steady_clock::now() > deadline)
            return codes;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    };
    Plug(NetworkTerminal());
    // The USB device, then its interface, which has its address already.
    const std::size_t arrivals = waitFor(PXT_DEVICE_ARRIVAL, 2).size();
    ASSERT_TRUE(SetHostAddresses(c.then));
    // Told after the address: the bus reads both in the order they came.
    Usb().Unplug();
    const auto seen = waitFor(PXT_DEVICE_REMOVE_COMPLETE, 1);
    bus->Unsubscribe(subscription);
    ASSERT_GT(seen.size(), arrivals);
    EXPECT_EQ(seen[arrivals], PXT_DEVICE_REMOVE_COMPLETE) << "an arrival came first";
  }
}

// Another maker's network adapter behind the terminal (a terminal that is a
// hub, or a hub of the same vendor): its interface is not the terminal's.
TEST_F(NetworkTerminalTest, AnInterfaceOfAnotherMakersDeviceBehindTheTerminalIsNotIts) {
  ASSERT_TRUE(SetHostAddresses({{"192.168.7.1/24", false}}));
  Usb().SetChildRecords([](const sim::Terminal&, const std::string& parent) -> std::vector<std::string> {
    const std::string device = parent + "/1-1.3";
    const std::string function = device + "/1-1.3:1.0";
    const std::string index = std::to_string(HostInterfaceIndex());
    return {"P: " + device + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
                             "A: idVendor=0b95\\n\nA: idProduct=1790\\n\n",
            "P: " + function + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=ax88179_178a\n"
                               "A: bInterfaceClass=ff\\n\n",
            "P: " + function + "/net/" + kHostInterface + "\nE: SUBSYSTEM=net\nE: INTERFACE=" + kHostInterface +
                "\nE: IFINDEX=" + index + "\nA: ifindex=" + index + "\\n\n"};
  });
  Usb().Plug(DriverTerminal());
  ASSERT_TRUE(Usb().WaitPublished(sim::Mode::Application));
  std::vector<platform::InterfaceInfo> found;
  ASSERT_EQ(bus_->ListInterfaces(VOXA_GUID_USB_DEVICE, found), std::error_code());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(found[0].driverKey) << *found[0].driverKey;
  // Still the terminal under its vendor driver, not a network adapter.
  ASSERT_EQ(bus_->ListInterfaces(VOXA_GUID_VENDOR_DRIVER, found), std::error_code());
  EXPECT_EQ(found.size(), 1u);
}

// The versions agree with the in-process bus playing the same terminal with
// the registry values of a fixed address.
TEST_F(NetworkTerminalTest, VersionsAgreeWithTheInProcessBus) {
  ASSERT_TRUE(SetHostAddresses({{"127.77.0.1/32", false}}));
  auto config = NetworkTerminal();
  config.network.dhcp = false;
  config.network.ipAddresses = {"127.77.0.1"};
  Plug(config);
  Listen("127.77.0.2");
  const Versions overUsb = Query();
  EXPECT_EQ(overUsb.result, 0u);
  server_.reset();

  sim::Scenario scenario;
  scenario.terminals = {config};
  auto simulated = std::make_shared<sim::VirtualBus>(scenario);
  platform::InstallBus(simulated);
  std::string error;
  server_ = sim::transport::TcpTerminalServer::Create("127.77.0.2", sim::transport::kTerminalTcpPort,
                                                      {kDefaultTcpUser, kDefaultTcpPassword},
                                                      simulated->CtApiHandler(kSimName), &error);
  ASSERT_TRUE(server_) << error;
  EXPECT_EQ(Query(), overUsb);
  server_.reset();
  platform::InstallBus(bus_);
}

}  // namespace
}  // namespace pxt::test
