// The field trace in the choice of the bus: a replay named by the setting,
// and the traced wrapper around the chosen bus while a trace is written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PXTDFUDriver.h"
#include "environment.h"
#include "platform/devices/device_bus.h"
#include "platform/devices/empty_bus.h"
#include "platform/devices/error_codes.h"
#include "platform/devices/replay_bus.h"
#include "platform/devices/tracing_bus.h"
#include "platform/sync/clock.h"
#include "platform/trace/trace.h"

namespace platform {
namespace {

class TraceSelection : public ::testing::Test {
 protected:
  TraceSelection() { InstallBus(nullptr); }
  ~TraceSelection() override {
    testenv::Unset("VOXA_DEVICE_BUS");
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

TEST_F(TraceSelection, ReplayPlaysTheTraceItNames) {
  const auto path = std::filesystem::path(::testing::TempDir()) / ("selection_" + std::to_string(::getpid()) + ".jsonl");
  {
    std::ofstream file(path);
    file << R"({"us":0,"event":"trace","format":"voxa-trace","version":1})" << "\n"
         << R"({"us":1,"event":"list","class":"{A}","result":0,"interfaces":[{"path":"p","hardwareId":"h"}]})" << "\n";
  }
  testenv::Set("VOXA_DEVICE_BUS", ("replay:" + path.string()).c_str());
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
  testenv::Set("VOXA_DEVICE_BUS", "replay:/nonexistent/trace.jsonl");
  testing::internal::CaptureStderr();
  bus = CurrentBus();
  const std::string message = testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("cannot read '/nonexistent/trace.jsonl'"), std::string::npos) << message;
  ExpectNoDevices(*bus);
}

TEST_F(TraceSelection, ATraceInForceWrapsTheChosenBus) {
  const auto path = std::filesystem::path(::testing::TempDir()) / ("traced_" + std::to_string(::getpid()) + ".jsonl");
  std::filesystem::remove(path);
  ASSERT_EQ(trace::StartFile(path), 0);
  testenv::Set("VOXA_DEVICE_BUS", "empty");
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

}  // namespace
}  // namespace platform
