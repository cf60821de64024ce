// A terminal attached as a COM port: the library asks it to leave application
// mode with the CT-API command over its serial line, then finds it again under
// the vendor driver in DFU mode and transfers the image there.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/transport/ctapi_endpoints.h"
#include "transfer_sim_fixture.h"

namespace pxt::test {
namespace {

constexpr std::uint16_t kComPort = 7;

class ComPortTransfer : public SimulatedTransfer {
 protected:
  // Loads the terminal and serves its CT-API side as COM7 in a private directory.
  void LoadComTerminal(std::vector<std::uint16_t> detachAnswers) {
    EXPECT_TRUE(WaitForLibraryThreads(std::chrono::seconds(60)));  // a previous case's transfer
    endpoints_.reset();
    auto terminal = DriverTerminal();
    terminal.attach = sim::AttachKind::Com;
    terminal.comPort = kComPort;
    terminal.bcdDevice = 0x0203;  // asks for the PIN
    terminal.detachAnswers = std::move(detachAnswers);
    Load(terminal);
    std::vector<std::string> notes;
    std::string error;
    endpoints_ = sim::transport::CtApiEndpoints::Start({{kSimName, kComPort, "", bus_->CtApiHandler(kSimName)}},
                                                       Path("com").string(), VOXA_CTAPI_TCP_PORT, &notes, &error);
    ASSERT_TRUE(endpoints_) << error;
    ::setenv("VOXA_COM_DIR", Path("com").c_str(), 1);
  }

  // The serial line serves from the bus: it goes first.
  void TearDown() override {
    EXPECT_TRUE(WaitForLibraryThreads(std::chrono::seconds(60)));
    endpoints_.reset();
    ::unsetenv("VOXA_COM_DIR");
    SimulatedTransfer::TearDown();
  }

  std::size_t Count(const std::string& request) {
    std::size_t n = 0;
    Inspect([&](const sim::Terminal& t) {
      n = static_cast<std::size_t>(std::count_if(t.Requests().begin(), t.Requests().end(),
                                                 [&](const auto& r) { return r.text.rfind(request, 0) == 0; }));
    });
    return n;
  }

 private:
  std::unique_ptr<sim::transport::CtApiEndpoints> endpoints_;
};

TEST_F(ComPortTransfer, DetachByCommandThenTransferThroughTheDriver) {
  LoadComTerminal({0x6941, 0x9000});
  const auto backup = Path("com.bak");
  const auto firmware = CurrentFirmware();
  const auto image = FirmwareImage(1000);
  ASSERT_EQ(Start(image, &backup), 0u);

  // The idle-screen hint of the dialogue stays after a clean run.
  EXPECT_EQ(Finish(), (StatusBlock{static_cast<std::uint32_t>(firmware.size()), 100, UPG_PHASE_DONE,
                                   UPG_ST_HINT_IDLE_SCREEN}));
  ExpectReceived(image);
  EXPECT_EQ(ReadFile(backup).size(), firmware.size() + kDfuSuffixLength);
  EXPECT_EQ(Count("CTAPI 20 51 00 10"), 2u);
  EXPECT_EQ(Count("DETACH"), 0u);
}

TEST_F(ComPortTransfer, AnswersTheDriverFormWouldAcceptAreFailuresHere) {
  struct Case {
    const char* name;
    std::uint16_t answer;
  };
  const Case cases[] = {
      {"64 02", 0x6402},
      {"an unlisted status word", 0x6A82},
      {"no answer", sim::kNoAnswer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadComTerminal({c.answer});
    ASSERT_EQ(Start(FirmwareImage(640)), 0u);
    EXPECT_EQ(Finish(), (StatusBlock{0, 0, UPG_PHASE_PIN_ENTRY, UPG_ST_HOST_FAILURE}));
    Inspect([](const sim::Terminal& t) { EXPECT_EQ(t.CurrentPresence().mode, sim::Mode::Application); });
  }
}

// The PIN dialogue over CT-API ends on StopUpgrade as over the driver: no
// further command goes to the terminal, which stays in application mode.
TEST_F(ComPortTransfer, StopDuringThePinDialogue) {
  LoadComTerminal({0x6941});
  ASSERT_EQ(Start(FirmwareImage(640)), 0u);
  while (ReadStatus().statusCode != UPG_ST_HINT_IDLE_SCREEN) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(StopUpgrade(), 0u);

  EXPECT_EQ(Finish(), (StatusBlock{0, 0, UPG_PHASE_PIN_ENTRY, UPG_ST_PIN_ABORTED}));
  EXPECT_LE(Count("CTAPI 20 51 00 10"), 2u);
  Inspect([](const sim::Terminal& t) { EXPECT_EQ(t.CurrentPresence().mode, sim::Mode::Application); });
}

}  // namespace
}  // namespace pxt::test
