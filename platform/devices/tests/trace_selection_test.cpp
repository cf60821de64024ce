// The field trace in the choice of the bus: a replay named by the setting,
// and the traced wrapper around the chosen bus while a trace is written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bus_selection_fixture.h"
#include "environment.h"
#include "platform/devices/device_bus.h"
#include "platform/devices/driver_contract.h"
#include "platform/devices/empty_bus.h"
#include "platform/devices/error_codes.h"
#include "platform/devices/replay_bus.h"
#include "platform/devices/tracing_bus.h"
#include "platform/sync/clock.h"
#include "platform/trace/trace.h"

namespace platform {
namespace {

TEST_F(BusSelection, ReplayPlaysTheTraceItNames) {
  const std::string path = (std::filesystem::path(::testing::TempDir()) / ("selection_" + std::to_string(::getpid()) + ".jsonl")).string();
  {
    std::ofstream file(path);
    file << R"({"us":0,"event":"trace","format":"voxa-trace","version":1})" << "\n"
         << R"({"us":1,"event":"list","class":"{A}","result":0,"interfaces":[{"path":"p","hardwareId":"h"}]})" << "\n";
  }
  testenv::Set("VOXA_DEVICE_BUS", ("replay:" + path).c_str());
  testing::internal::CaptureStderr();
  auto bus = CurrentBus();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_NE(dynamic_cast<ReplayBus*>(bus.get()), nullptr);
  EXPECT_NE(dynamic_cast<ReplayClock*>(&CurrentClock()), nullptr);  // waits on the terminal are virtual
  std::vector<InterfaceInfo> found;
  EXPECT_EQ(bus->ListInterfaces("{A}", found), std::error_code());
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

TEST_F(BusSelection, ATraceInForceWrapsTheChosenBus) {
  const std::string path = (std::filesystem::path(::testing::TempDir()) / ("traced_" + std::to_string(::getpid()) + ".jsonl")).string();
  std::filesystem::remove(path);
  ASSERT_EQ(trace::StartFile(path), 0);
  testenv::Set("VOXA_DEVICE_BUS", "empty");
  auto bus = CurrentBus();
  EXPECT_NE(dynamic_cast<TracingBus*>(bus.get()), nullptr);
  ExpectNoDevices(*bus);
  trace::Stop();
  InstallBus(nullptr);
  EXPECT_NE(dynamic_cast<EmptyBus*>(CurrentBus().get()), nullptr);  // no trace, no wrapper
  std::ostringstream read;
  {
    std::ifstream file(path);  // closed before the removal below: Windows removes no open file
    read << file.rdbuf();  // not istreambuf_iterator: GCC's optimiser sees a null buffer in its inlined reads
  }
  const std::string text = read.str();
  EXPECT_NE(text.find(R"("event":"list")"), std::string::npos);
  EXPECT_NE(text.find(R"("event":"registry")"), std::string::npos);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace platform
