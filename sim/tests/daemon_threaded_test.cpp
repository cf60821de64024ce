// voxa-sim end to end: started as a child process, driven through the
// platform's sim client bus and through `voxa-sim ctl`, stopped by SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/driver_contract.h"
#include "platform/devices/sim_client_bus.h"
#include "platform/devices/sim_client_wire.h"
#include "platform/sync/events.h"
#include "sim/testing/sim_ctl.h"
#include "sim/testing/sim_process.h"
#include "sim_test_support.h"

namespace {

using namespace std::chrono_literals;

// exitCode stays -1 when popen fails or the child does not exit normally.
struct Output {
  int exitCode = -1;
  std::string text;  // stdout and stderr
};

// Runs a command to its end (our own executable and fixed arguments only).
Output RunCommand(const std::string& command) {
  Output out;
  // 2>&1 folds stderr into the pipe so that error messages end up in text.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out.text += buffer;
  const int status = ::pclose(pipe);
  out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

class Daemon {
 public:
  // The socket name carries this process id, so test binaries running side by side don't collide.
  // process_ starts after socket_ is set because members are initialized in declaration order.
  explicit Daemon(const std::string& scenario)
      : socket_(::testing::TempDir() + "voxa-sim-" + std::to_string(::getpid())),
        process_(VOXA_SIM_EXE, {"--scenario", scenario, "--socket", socket_}) {}
  std::string FirstLine() { return process_.ReadLine(); }
  int Stop() { return process_.Stop(SIGTERM); }
  simtest::CtlOutput Ctl(const std::vector<std::string>& arguments) {
    return simtest::RunSimCtl(VOXA_SIM_EXE, socket_, arguments);
  }
  const std::string& socket() const { return socket_; }

 private:
  std::string socket_;
  simtest::SimProcess process_;
};


TEST(DaemonTest, ServesTheBusTakesControlCommandsAndStopsOnSigterm) {
  Daemon daemon(VOXA_SIM_SCENARIOS "/demo.json");
  // Waits for the ready line before any client connects.
  ASSERT_EQ(daemon.FirstLine(), "ready\n");

  {
    // A client that vanishes in the middle of a frame costs the others nothing.
    const int raw = platform::simwire::ConnectUnix(daemon.socket());
    ASSERT_GE(raw, 0);
    // Sends only part of a frame and closes; the clients that follow show that the daemon kept
    // serving.
    const std::uint8_t partial[] = {40, 0, 0, 0, 1, 7};
    ASSERT_EQ(::write(raw, partial, sizeof partial), static_cast<ssize_t>(sizeof partial));
    ::close(raw);
  }

  std::shared_ptr<platform::DeviceBus> bus = platform::CreateSimClientBus(daemon.socket());
  ASSERT_TRUE(bus);
  std::vector<platform::InterfaceInfo> list;
  ASSERT_EQ(bus->ListInterfaces(VOXA_GUID_USB_DEVICE, list), std::error_code());
  // The demo scenario's network and com terminals.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].driverKey.has_value());
  platform::RegistryValue value;
  // The same network class key as in the in-process bus test, now answered across the socket.
  EXPECT_EQ(
      bus->QueryRegistryValue("SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002bE10318}\\0012",
                              "NetCfgInstanceId", value),
      std::error_code());

  simtest::Recorder vendor, usb;
  // Subscribed before the detach, so the arrival of the DFU-mode device gets recorded.
  bus->Subscribe(VOXA_GUID_VENDOR_DRIVER, vendor.Callback());
  bus->Subscribe(VOXA_GUID_USB_DEVICE, usb.Callback());
  ASSERT_EQ(bus->ListInterfaces(VOXA_GUID_VENDOR_DRIVER, list), std::error_code());
  ASSERT_EQ(list.size(), 1u);
  const std::string deskPath = list[0].path;
  EXPECT_TRUE(list[0].location.has_value());  // its USB port crosses the socket too
  {
    // A handle left open by a client that goes away is released.
    auto other = platform::CreateSimClientBus(daemon.socket());
    platform::DeviceHandle h = platform::kInvalidDevice;
    // The handle is still held when other goes out of scope at the closing brace.
    ASSERT_EQ(other->Open(deskPath, h), std::error_code());
    platform::DeviceHandle blocked = platform::kInvalidDevice;
    EXPECT_EQ(bus->Open(deskPath, blocked), platform::SystemError(32u));
  }
  platform::DeviceHandle h = platform::kInvalidDevice;
  // Open returns a non-empty error_code until the departed client's handle is released. The loop
  // retries up to 100 times, 20 ms apart, about two seconds in all.
  for (int attempt = 0; attempt < 100 && bus->Open(deskPath, h); ++attempt) std::this_thread::sleep_for(20ms);
  ASSERT_NE(h, platform::kInvalidDevice);

  const platform::EventHandle removal = platform::CreateManualResetEvent();
  std::uint32_t returned = 0;
  ASSERT_EQ(bus->IoControl(h, IOCTL_DFU_REGISTER_REMOVAL_EVENT, &removal, 4, nullptr, 0, returned), std::error_code());
  // 0x03E8 = 1000, the value that reappears in the ctl log line below.
  const std::uint8_t timeout[2] = {0xE8, 0x03};
  std::uint8_t answer[2] = {};
  ASSERT_EQ(bus->IoControl(h, IOCTL_DFU_DETACH, timeout, 2, answer, 2, returned), std::error_code());
  EXPECT_EQ(returned, 2u);
  EXPECT_EQ(answer[0], 0x90);
  // A bus reset follows the detach before the removal event is awaited.
  ASSERT_EQ(bus->IoControl(h, IOCTL_DFU_BUS_RESET, nullptr, 0, nullptr, 0, returned), std::error_code());
  EXPECT_EQ(platform::WaitForEvent(removal, 10000), platform::WaitResult::Signalled);
  EXPECT_TRUE(vendor.WaitFor("32768 ", "pid_df55#0123456789abcdef"));
  std::uint8_t state = 0;
  // The handle from before the detach no longer reaches a device.
  EXPECT_EQ(bus->IoControl(h, IOCTL_DFU_GETSTATE, nullptr, 0, &state, 1, returned), platform::SystemError(1167u));
  bus->Close(h);

  // The ctl state output is JSON, searched as text for single fields.
  const std::string json = daemon.Ctl({"state", "desk"}).out;
  EXPECT_NE(json.find("\"mode\":\"dfu\""), std::string::npos) << json;
  // The request log records the DETACH timeout, 1000, and the two answer bytes, 90 00.
  EXPECT_NE(json.find("\"DETACH 1000 -> 90 00\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"pacingViolations\":0"), std::string::npos) << json;

  // The ctl command returns before the notification arrives, so the recorder waits for it.
  EXPECT_EQ(daemon.Ctl({"unplug", "ward"}).exitCode, 0);
  EXPECT_TRUE(usb.WaitFor("32772 ", "pid_1320"));
  EXPECT_NE(daemon.Ctl({"state", "ward"}).out.find("\"mode\":\"absent\""), std::string::npos);
  EXPECT_EQ(daemon.Ctl({"plug", "ward"}).exitCode, 0);
  EXPECT_TRUE(usb.WaitFor("32768 ", "pid_1320"));

  const simtest::CtlOutput unknown = daemon.Ctl({"state", "nobody"});
  // A known verb with an unknown terminal exits with 1; an unknown verb exits with 2.
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_NE(unknown.err.find("no terminal named \"nobody\""), std::string::npos);
  EXPECT_EQ(daemon.Ctl({"frobnicate", "desk"}).exitCode, 2);
  // The daemon keeps serving after refused commands.
  EXPECT_EQ(bus->ListInterfaces(VOXA_GUID_VENDOR_DRIVER, list), std::error_code());
  EXPECT_EQ(list.size(), 1u);

  bus.reset();
  platform::CloseEvent(removal);
  // Stop sends SIGTERM; 0 means the daemon exited normally on it.
  EXPECT_EQ(daemon.Stop(), 0);
  struct stat info {};
  EXPECT_NE(::stat(daemon.socket().c_str(), &info), 0);  // socket removed
}

TEST(DaemonTest, MalformedScenarioIsRefusedNamingTheField) {
  const simtest::PrivateDir folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string path = folder.path() + "/voxa-sim-bad.json";
  {
    std::ofstream out(path);
    // transferSize is given as a string that reads as no number.
    out << R"({"terminals":[{"name":"x","firmware":"3.20","dfu":{"transferSize":"big"}}]})";
  }
  const Output out = RunCommand(std::string(VOXA_SIM_EXE) + " --scenario " + path + " --socket " + folder.path() + "/unused.sock");
  // Status 2, with the error naming the field by its path from the document root.
  EXPECT_EQ(out.exitCode, 2);
  EXPECT_NE(out.text.find("terminals[0].dfu.transferSize"), std::string::npos) << out.text;
}

}  // namespace
