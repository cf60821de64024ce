// list, info and upgrade on a terminal the user may not open: the device
// library leaves it out of its list, and the program must still name it.
// The device library's core on a simulated terminal, in this process.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "commands.h"
#include "platform/devices/device_bus.h"
#include "platform/text/letter_case.h"
#include "pxtdfu/testing/sim_attachments.h"
#include "session/linked_exports.h"
#include "sim/virtual_bus.h"

namespace cli {
namespace {

constexpr char kSerial[] = "0123456789ABCDEF";

// The simulated bus, except that opening the terminal's interfaces fails as
// the system refuses it.
class RefusingBus : public pxt_test::EditedBus {
 public:
  RefusingBus(std::shared_ptr<platform::DeviceBus> inner, std::uint32_t error)
      : EditedBus(std::move(inner), {}), error_(error) {}
  std::error_code Open(const std::string& path, platform::DeviceHandle& handle) override {
    if (error_ != 0 && platform::ToLowerText(path).find(platform::ToLowerText(kSerial)) != std::string::npos) {
      return platform::SystemError(error_);
    }
    return EditedBus::Open(path, handle);
  }

 private:
  std::uint32_t error_;
};

sim::TerminalConfig Desk() {
  sim::TerminalConfig c;
  c.name = "desk";
  c.serial = kSerial;
  c.productId = 0x1300;
  c.firmware = *sim::Version::Parse("3.20");
  c.loader = *sim::Version::Parse("1.05");
  return c;
}

class ListAccess : public ::testing::Test {
 protected:
  void Install(std::uint32_t error) {
    sim::Scenario scenario;
    scenario.terminals = {Desk()};
    platform::InstallBus(std::make_shared<RefusingBus>(std::make_shared<sim::VirtualBus>(scenario), error));
  }
  void TearDown() override { platform::InstallBus(nullptr); }

  // The command's exit status and what it printed on standard output and error.
  int Run(Command command, bool json, std::string* out) {
    Options options;
    options.command = command;
    options.json = json;
    options.deviceId = kSerial;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const session::DeviceExports exports = session::LinkedDeviceExports();
    int exitCode = -1;
    if (command == Command::List) exitCode = ListCommand(options, exports);
    if (command == Command::Info) exitCode = InfoCommand(options, exports);
    *out = ::testing::internal::GetCapturedStdout();
    *out += ::testing::internal::GetCapturedStderr();
    return exitCode;
  }
};

TEST_F(ListAccess, ATerminalThatCannotBeOpenedIsNamedWithWhatToDo) {
  struct Case {
    std::uint32_t error;
    const char* says;
  } cases[] = {{5, "70-voxa-terminals.rules"}, {32, "in use by another program"}};
  for (const Case& c : cases) {
    Install(c.error);
    std::string out;
    EXPECT_EQ(Run(Command::List, false, &out), EXIT_FAILED) << out;
    EXPECT_EQ(out.find("No terminal found."), std::string::npos) << out;
    // The id comes from the interface path, whose letter case the system does not keep.
    EXPECT_NE(platform::ToLowerText(out).find(platform::ToLowerText(kSerial)), std::string::npos) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;

    EXPECT_EQ(Run(Command::List, true, &out), EXIT_FAILED) << out;
    EXPECT_NE(platform::ToLowerText(out).find("\"unopened\":[{\"id\":\"0123456789abcdef\""), std::string::npos) << out;

    EXPECT_EQ(Run(Command::Info, false, &out), EXIT_FAILED) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
}

TEST_F(ListAccess, ATerminalThatOpensIsListedAsBefore) {
  Install(0);  // nothing refused
  std::string out;
  EXPECT_EQ(Run(Command::List, true, &out), EXIT_DONE) << out;
  EXPECT_NE(out.find("\"terminals\":[{\"id\":\"0123456789ABCDEF\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"unopened\":[]"), std::string::npos) << out;
}

}  // namespace
}  // namespace cli
