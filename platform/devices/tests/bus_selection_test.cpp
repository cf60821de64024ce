#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "PXTDFUDriver.h"
#include "platform/devices/device_bus.h"
#include "platform/devices/empty_bus.h"
#include "platform/devices/error_codes.h"
#include "platform/devices/replay_bus.h"
#include "platform/devices/tracing_bus.h"
#include "platform/sync/clock.h"
#include "platform/trace/trace.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace platform {
namespace {

// Each test starts from the setting, with the variable as the test sets it.
class BusSelection : public ::testing::Test {
 protected:
  BusSelection() { InstallBus(nullptr); }
  ~BusSelection() override {
    unsetenv("VOXA_DEVICE_BUS");
    InstallBus(nullptr);
  }
};

void ExpectNoDevices(DeviceBus& bus) {
  std::vector<InterfaceInfo> found{InterfaceInfo{}};
  EXPECT_EQ(bus.ListInterfaces(VOXA_GUID_VENDOR_DRIVER, found), 0u);
  EXPECT_TRUE(found.empty());
  DeviceHandle handle = 7;
  EXPECT_EQ(bus.Open(R"(\\?\usb#vid_0780&pid_1300#1#{a5dcbf10-6530-11d2-901f-00c04fb951ed})", handle),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(handle, kInvalidDevice);
  RegistryValue value;
  EXPECT_EQ(bus.QueryRegistryValue("SYSTEM\\x", "y", value), ERROR_FILE_NOT_FOUND);
}

TEST_F(BusSelection, EmptyGivesAnEmptyBusQuietly) {
  setenv("VOXA_DEVICE_BUS", "empty", 1);
  testing::internal::CaptureStderr();
  auto bus = CurrentBus();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(bus);
  EXPECT_NE(dynamic_cast<EmptyBus*>(bus.get()), nullptr);
  ExpectNoDevices(*bus);
  EXPECT_EQ(CurrentBus(), bus);  // chosen once
}

TEST_F(BusSelection, UnsetGivesTheRealSystemQuietly) {
  unsetenv("VOXA_DEVICE_BUS");
  testing::internal::CaptureStderr();
  auto bus = CurrentBus();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(bus);
  EXPECT_EQ(dynamic_cast<EmptyBus*>(bus.get()), nullptr);
  RegistryValue value;
  EXPECT_EQ(bus->QueryRegistryValue("SYSTEM\\x", "y", value), ERROR_FILE_NOT_FOUND);
}

TEST_F(BusSelection, UnreachableOrUnknownBackendFallsBackWithAMessage) {
  for (const char* setting : {"sim:/nonexistent/voxa-sim.sock", "usb:whatever", "sim:tcp:127.0.0.1:1",
                              "sim:tcp:10.0.0.1:9000"}) {
    SCOPED_TRACE(setting);
    InstallBus(nullptr);
    setenv("VOXA_DEVICE_BUS", setting, 1);
    testing::internal::CaptureStderr();
    auto bus = CurrentBus();
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("VOXA_DEVICE_BUS"), std::string::npos) << message;
    EXPECT_NE(message.find(std::string(setting).substr(4)), std::string::npos) << message;
    ASSERT_TRUE(bus);
    ExpectNoDevices(*bus);
  }
}

TEST_F(BusSelection, ReplayPlaysTheTraceItNames) {
  const auto path = std::filesystem::path(::testing::TempDir()) / ("selection_" + std::to_string(::getpid()) + ".jsonl");
  {
    std::ofstream file(path);
    file << R"({"us":0,"event":"trace","format":"voxa-trace","version":1})" << "\n"
         << R"({"us":1,"event":"list","class":"{A}","result":0,"interfaces":[{"path":"p","hardwareId":"h"}]})" << "\n";
  }
  setenv("VOXA_DEVICE_BUS", ("replay:" + path.string()).c_str(), 1);
  testing::internal::CaptureStderr();
  auto bus = CurrentBus();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_NE(dynamic_cast<ReplayBus*>(bus.get()), nullptr);
  EXPECT_NE(dynamic_cast<ReplayClock*>(&CurrentClock()), nullptr);  // waits on the terminal are virtual
  std::vector<InterfaceInfo> found;
  EXPECT_EQ(bus->ListInterfaces("{A}", found), 0u);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, "p");
  InstallClock(nullptr);
  std::filesystem::remove(path);

  InstallBus(nullptr);
  setenv("VOXA_DEVICE_BUS", "replay:/nonexistent/trace.jsonl", 1);
  testing::internal::CaptureStderr();
  bus = CurrentBus();
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("cannot read '/nonexistent/trace.jsonl'"), std::string::npos) << message;
  ExpectNoDevices(*bus);
}

TEST_F(BusSelection, ATraceInForceWrapsTheChosenBus) {
  const auto path = std::filesystem::path(::testing::TempDir()) / ("traced_" + std::to_string(::getpid()) + ".jsonl");
  std::filesystem::remove(path);
  ASSERT_EQ(trace::StartFile(path), 0);
  setenv("VOXA_DEVICE_BUS", "empty", 1);
  auto bus = CurrentBus();
  EXPECT_NE(dynamic_cast<TracingBus*>(bus.get()), nullptr);
  ExpectNoDevices(*bus);
  trace::Stop();
  InstallBus(nullptr);
  EXPECT_NE(dynamic_cast<EmptyBus*>(CurrentBus().get()), nullptr);  // no trace, no wrapper
  std::ifstream file(path);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(R"("event":"list")"), std::string::npos);
  EXPECT_NE(text.find(R"("event":"registry")"), std::string::npos);
  std::filesystem::remove(path);
}

TEST_F(BusSelection, InstalledBusWinsUntilRemoved) {
  auto installed = std::make_shared<EmptyBus>();
  InstallBus(installed);
  EXPECT_EQ(CurrentBus(), installed);
  InstallBus(nullptr);
  EXPECT_NE(CurrentBus(), installed);
}

}  // namespace
}  // namespace platform
