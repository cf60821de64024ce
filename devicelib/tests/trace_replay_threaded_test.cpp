// Traces as tests. Each case was recorded from the simulator through the
// traced bus (VOXA_RECORD_TRACES=1 records them again, see
// scripts/record-traces.sh) and is kept in tests/traces/. Replayed through the
// exports, each run must end as it ended when it was recorded; a host that asks
// in another order, or a recording with one reply changed, is caught and the
// request is named. No trace the suite writes holds the TCP password or the
// content key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "enumeration_scenarios.h"
#include "sim/transport/ctapi_endpoints.h"
#include "platform/devices/replay_bus.h"
#include "platform/devices/tracing_bus.h"
#include "platform/trace/trace.h"
#include "pxtdfu/testing/sim_attachments.h"
#include "tcp_credentials.h"
#include "transfer_sim_fixture.h"

namespace pxt::test {
namespace {

const std::filesystem::path kTraces = PXT_TRACES_DIR;

struct TraceCase {
  const char* name;  // the file in tests/traces, without .jsonl
  void (*adjust)(sim::TerminalConfig&);
  bool backup;
  StatusBlock outcome;  // what the simulator's run ended with
};

constexpr std::uint16_t kComPort = 7;

constexpr std::size_t kPayload = 640;  // ten blocks of the test terminal's 64 bytes

const TraceCase kCases[] = {
    {"driver-upgrade-with-backup", [](sim::TerminalConfig&) {}, true, {4000, 100, UPG_PHASE_DONE, UPG_ST_OK}},
    {"driver-pin-dialogue",
     [](sim::TerminalConfig& t) {
       t.bcdDevice = 0x0203;  // asks for the administrator PIN
       t.detachAnswers = {0x6941, 0x63C2, 0x6941, 0x9000};
     },
     false, {0, 100, UPG_PHASE_DONE, UPG_ST_HINT_WRONG_PIN}},
    {"driver-failed-manifestation",
     [](sim::TerminalConfig& t) { t.faults.manifestationError = DFU_STATUS_ERR_VERIFY; }, false,
     {0, 100, UPG_PHASE_DONE, DFU_STATUS_ERR_VERIFY}},
    {"driver-removal-during-download", [](sim::TerminalConfig& t) { t.faults.removeAtBlock = 3; }, false,
     {0, 30, UPG_PHASE_DONE, UPG_ST_DEVICE_LOST}},
    // Asked to leave application mode by the CT-API command over its serial
    // line (with an idle-screen hint of the PIN dialogue), then under the driver.
    {"com-port-upgrade",
     [](sim::TerminalConfig& t) {
       t.attach = sim::AttachKind::Com;
       t.comPort = kComPort;
       t.bcdDevice = 0x0203;
       t.detachAnswers = {0x6941, 0x9000};
     },
     false, {0, 100, UPG_PHASE_DONE, UPG_ST_HINT_IDLE_SCREEN}},
    // Found through its adapter's registry values, asked over TCP.
    {"network-upgrade",
     [](sim::TerminalConfig& t) {
       t.attach = sim::AttachKind::Network;
       t.serial = "0123456789abcdef";
       t.network.dhcp = true;
       t.network.dhcpServer = "127.77.0.2";
     },
     false, {0, 100, UPG_PHASE_DONE, UPG_ST_OK}},
};

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs one transfer on the bus in force with the host's usual subscriptions
// (every device change handed to ConfigurationChange) and returns its outcome.
class TraceRun : public SimulatedTransfer {
 protected:
  void TearDown() override {
    platform::trace::Stop();
    SimulatedTransfer::TearDown();
    platform::InstallClock(nullptr);
    platform::InstallBus(nullptr);
  }

  StatusBlock RunOn(const std::shared_ptr<platform::DeviceBus>& bus, bool backup) {
    platform::InstallBus(bus);
    std::vector<platform::Subscription> subscriptions;
    for (const char* guid : {VOXA_GUID_VENDOR_DRIVER, VOXA_GUID_SMARTCARD_READER, VOXA_GUID_USB_DEVICE}) {
      subscriptions.push_back(bus->Subscribe(guid, [](std::uint32_t code, const std::string& cls,
                                                      const std::string& path) {
        const auto notification = platform::BuildDeviceInterfaceNotification(cls, path);
        ConfigurationChange(code, notification.Data());
      }));
    }
    const auto backupPath = Path("backup.bak");
    std::filesystem::remove(backupPath);
    const std::uint32_t started = Start(FirmwareImage(kPayload), backup ? &backupPath : nullptr);
    EXPECT_EQ(started, 0u);
    const StatusBlock outcome = Finish();
    for (const auto subscription : subscriptions) bus->Unsubscribe(subscription);
    platform::InstallBus(nullptr);
    return outcome;
  }

  // The replay of a recording: its bus and its clock, installed.
  // The CT-API library answers from it too: no serial line or socket is used.
  StatusBlock Replay(const std::shared_ptr<platform::trace::Replay>& replay, bool backup) {
    auto bus = std::make_shared<platform::ReplayBus>(replay);
    platform::ReplayClock clock(replay);
    platform::InstallClock(&clock);
    platform::trace::Replay::SetActive(replay);
    const StatusBlock outcome = RunOn(bus, backup);
    platform::trace::Replay::SetActive(nullptr);
    platform::InstallClock(nullptr);
    return outcome;
  }

  static std::shared_ptr<platform::trace::Replay> Recording(const std::string& text) {
    std::string error;
    auto replay = platform::trace::Replay::FromText(text, error);
    EXPECT_NE(replay, nullptr) << error;
    return replay;
  }
};

// Recording mode: the simulator's run, traced into tests/traces.
TEST_F(TraceRun, RecordFromTheSimulatorWhenAsked) {
  if (std::getenv("VOXA_RECORD_TRACES") == nullptr) GTEST_SKIP() << "set VOXA_RECORD_TRACES=1 to record";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto terminal = DriverTerminal();
    c.adjust(terminal);
    // The simulator without the fixture's own subscriptions: every device
    // change the host gets goes through the traced bus.
    sim::Scenario scenario;
    scenario.terminals = {terminal};
    auto simulator = std::make_shared<sim::VirtualBus>(scenario);
    // The CT-API side of a COM or network terminal, where CTVOX32 reaches it.
    std::vector<std::string> notes;
    std::string error;
    auto endpoints = sim::transport::CtApiEndpoints::Start(
        {{terminal.name, terminal.attach == sim::AttachKind::Com ? kComPort : std::uint16_t{0},
          terminal.attach == sim::AttachKind::Network ? terminal.NetworkTerminalAddress() : "",
          simulator->CtApiHandler(terminal.name)}},
        Path("com").string(), VOXA_CTAPI_TCP_PORT, &notes, &error);
    ASSERT_TRUE(endpoints) << error;
    ::setenv("VOXA_COM_DIR", Path("com").c_str(), 1);
    const auto file = kTraces / (std::string(c.name) + ".jsonl");
    std::filesystem::remove(file);
    ASSERT_EQ(platform::trace::StartFile(file), 0);
    EXPECT_EQ(RunOn(std::make_shared<platform::TracingBus>(simulator), c.backup), c.outcome);
    platform::trace::Stop();
    endpoints.reset();
    ::unsetenv("VOXA_COM_DIR");
  }
}

TEST_F(TraceRun, EachRecordingReplaysToItsOutcome) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto replay = Recording(ReadText(kTraces / (std::string(c.name) + ".jsonl")));
    ASSERT_NE(replay, nullptr);
    // The recording's own last status values are the outcome it ended with.
    const StatusBlock recorded{
        static_cast<std::uint32_t>(replay->RecordedStatus("uploadedBytes").value_or(0)),
        static_cast<std::uint32_t>(replay->RecordedStatus("downloadPercent").value_or(0)),
        static_cast<std::uint32_t>(replay->RecordedStatus("phase").value_or(0)),
        static_cast<std::uint32_t>(replay->RecordedStatus("statusCode").value_or(0))};
    EXPECT_EQ(recorded, c.outcome);

    EXPECT_EQ(Replay(replay, c.backup), c.outcome);
    const auto mismatch = replay->FirstMismatch();
    EXPECT_FALSE(mismatch.has_value()) << "request " << mismatch->request << ": expected " << mismatch->expected
                                       << ", came " << mismatch->came;
    EXPECT_EQ(replay->RequestsLeft(), 0u) << replay->NextExpected();
  }
}

// A host that leaves out the backup asks for a download where the recording
// has the first upload block: the replay names that request.
TEST_F(TraceRun, AnotherRequestOrderIsCaughtAndNamed) {
  auto replay = Recording(ReadText(kTraces / "driver-upgrade-with-backup.jsonl"));
  ASSERT_NE(replay, nullptr);
  EXPECT_NE(Replay(replay, false), (StatusBlock{4000, 100, UPG_PHASE_DONE, UPG_ST_OK}));
  const auto mismatch = replay->FirstMismatch();
  ASSERT_TRUE(mismatch.has_value());
  EXPECT_GT(mismatch->request, 1u);
  EXPECT_EQ(mismatch->expected, "ioctl TRANSFER capacity 64 input 0 bytes CRC-32 0x0");
  EXPECT_EQ(mismatch->came.rfind("ioctl TRANSFER capacity 0 input 64 bytes CRC-32 ", 0), 0u) << mismatch->came;
}

// One reply edited: the terminal reports errWRITE and dfuERROR at the first
// status poll after the second block. The replayed run ends with that error,
// and the replay names the recorded request the host no longer asks for: the
// one after the edited reply.
TEST_F(TraceRun, OneEditedReplyChangesTheOutcomeAndNamesTheRequest) {
  const std::string text = ReadText(kTraces / "driver-upgrade-with-backup.jsonl");
  std::istringstream lines(text);
  std::string edited;
  std::string line;
  int downloads = 0;
  std::size_t requests = 0;
  std::size_t editedRequest = 0;
  while (std::getline(lines, line)) {
    for (const char* request : {"\"event\":\"list\"", "\"event\":\"open\"", "\"event\":\"ioctl\"", "\"event\":\"registry\""})
      if (line.find(request) != std::string::npos) ++requests;
    if (line.find("\"name\":\"TRANSFER\"") != std::string::npos && line.find("\"inLength\":64") != std::string::npos)
      ++downloads;
    if (editedRequest == 0 && downloads == 2 && line.find("\"name\":\"GETSTATUS\"") != std::string::npos) {
      const auto at = line.find("\"out\":\"");
      ASSERT_NE(at, std::string::npos);
      line.replace(at + 7, 12, "030000000a00");  // errWRITE, dfuERROR
      editedRequest = requests;
    }
    edited += line + "\n";
  }
  ASSERT_NE(editedRequest, 0u);
  auto replay = Recording(edited);
  ASSERT_NE(replay, nullptr);
  const StatusBlock outcome = Replay(replay, true);
  EXPECT_EQ(outcome, (StatusBlock{4000, 10, UPG_PHASE_DONE, DFU_STATUS_ERR_WRITE}));
  EXPECT_FALSE(replay->FirstMismatch().has_value());
  EXPECT_EQ(replay->RequestsAnswered(), editedRequest);
  EXPECT_EQ(replay->NextExpected(), "ioctl GETSTATUS capacity 6 input none");
  EXPECT_GT(replay->RequestsLeft(), 0u);
}

// Traces of enumeration and CT-API traffic over every attachment, and every
// recording kept in the tree: neither the TCP password nor the content key.
TEST(TraceSecrets, NoTraceHoldsThePasswordOrTheContentKey) {
  const auto file = std::filesystem::path(::testing::TempDir()) / ("secrets_" + std::to_string(::getpid()) + ".jsonl");
  std::filesystem::remove(file);
  {
    pxt_test::SimAttachments sim(pxt_test::Scenario({pxt_test::DriverTerminal("usb", "D000000000000001"),
                                 pxt_test::NetworkTerminal("lan", "ABCDEF0123456789", R"({"dhcp":true,"dhcpServer":"@NET@1"})"),
                                 pxt_test::ComTerminal("serial", "C000000000000012", 12)}),
                       [](std::shared_ptr<platform::DeviceBus> bus) {
                         return std::make_shared<platform::TracingBus>(std::move(bus));
                       });
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    ASSERT_EQ(platform::trace::StartFile(file), 0);
    const pxt_test::DeviceList list = pxt_test::FetchDeviceList();
    EXPECT_EQ(list.ids.size(), 3u);
    for (const auto& id : list.ids) {
      std::uint32_t firmware = 0, loader = 0;
      std::int32_t type = 0;
      std::uint16_t ctn = 0;
      char data[512] = {};
      (void)GetwBCDDeviceFWVersion(id.c_str(), static_cast<std::uint32_t>(id.size()), &firmware, &loader, &type,
                                   &ctn, data);
    }
    platform::trace::Stop();
    platform::InstallBus(nullptr);
  }
  const std::string trace = ReadText(file);
  std::filesystem::remove(file);
  // The trace saw the CT-API and the registration of the TCP credentials.
  EXPECT_NE(trace.find("\"event\":\"ct_data\""), std::string::npos);
  EXPECT_NE(trace.find("\"event\":\"ct_set_tcp_parms\""), std::string::npos);

  std::string key = ReadText(PXT_CONTENT_KEY_FILE);
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  ASSERT_EQ(key.size(), 64u);
  std::string keyTextAsHex;
  for (const char c : key) {
    static constexpr char kDigits[] = "0123456789abcdef";
    keyTextAsHex += kDigits[static_cast<unsigned char>(c) >> 4];
    keyTextAsHex += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  std::vector<std::pair<std::string, std::string>> traces = {{"enumeration trace", trace}};
  for (const auto& entry : std::filesystem::directory_iterator(kTraces))
    traces.emplace_back(entry.path().filename().string(), ReadText(entry.path()));
  for (const auto& [name, text] : traces) {
    for (const std::string& secret : {std::string(kDefaultTcpPassword), key, keyTextAsHex}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << name << " holds a secret";
    }
  }
}

}  // namespace
}  // namespace pxt::test
