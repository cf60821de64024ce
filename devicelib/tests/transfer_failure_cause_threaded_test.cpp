// A driver request that fails during the DFU exchange: the user sees the same
// status code as ever, and the trace names the cause behind it: the typed
// error, the request and the DFU state the host was in.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/devices/error_codes.h"
#include "platform/trace/trace.h"
#include "platform/trace/trace_reader.h"
#include "transfer_sim_fixture.h"

namespace pxt::test {
namespace {

// The failure line a case expects in the trace: the system error value, the request it names and
// the DFU state the host was in.
struct Cause {
  std::uint32_t value;
  const char* request;
  const char* state;
};

class FailureCause : public SimulatedTransfer {
 protected:
  // The trace is stopped here as well, so a case that leaves early on a failed ASSERT does not
  // keep tracing into the next test.
  void TearDown() override {
    platform::trace::Stop();
    SimulatedTransfer::TearDown();
  }

  // The trace's failure lines.
  static std::vector<platform::trace::JsonValue> Failures(const std::filesystem::path& file) {
    // Reads the whole file as bytes and parses it in one go; when parsing fails the expectation
    // fails and an empty list comes back.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    auto events = platform::trace::ReadTrace(text.str(), error);
    EXPECT_TRUE(events) << error;
    std::vector<platform::trace::JsonValue> failures;
    if (!events) return failures;
    // Only events whose "event" field is "failure" are kept, moved out of the parsed list.
    for (auto& event : *events)
      if (platform::trace::TextField(event, "event") == "failure") failures.push_back(std::move(event));
    return failures;
  }
};

TEST_F(FailureCause, TheStatusStaysAndTheTraceNamesTheFailedRequest) {
  struct Case {
    const char* name;
    void (*adjust)(sim::TerminalConfig&);
    bool backup;
    std::uint32_t status;
    std::optional<Cause> cause;
  };
  // Each case adjusts the driver terminal, optionally asks for a backup, and gives the status the
  // user sees and the cause the trace should name, if any.
  const Case cases[] = {
      // A read that brings no byte is invalid data, whatever the driver said.
      {"a status poll during the download gets no answer",
       [](sim::TerminalConfig& t) {
         t.faults.failRequests = {{"GETSTATUS", 3, platform::ERROR_SEM_TIMEOUT}};
       },
       false, UPG_ST_HOST_FAILURE, Cause{platform::ERROR_INVALID_DATA, "GETSTATUS", "dfuDNLOAD-SYNC"}},
      {"a block gets no answer",
       [](sim::TerminalConfig& t) {
         // A failed block is traced under the request "TRANSFER", not "DNLOAD", and its timeout
         // keeps its own value, unlike the status poll above.
         t.faults.failRequests = {{"DNLOAD", 4, platform::ERROR_SEM_TIMEOUT}};
       },
       false, UPG_ST_HOST_FAILURE, Cause{platform::ERROR_SEM_TIMEOUT, "TRANSFER", "dfuDNLOAD-IDLE"}},
      {"a block fails",
       [](sim::TerminalConfig& t) {
         t.faults.failRequests = {{"DNLOAD", 2, platform::ERROR_GEN_FAILURE}};
       },
       false, UPG_ST_HOST_FAILURE, Cause{platform::ERROR_GEN_FAILURE, "TRANSFER", "dfuDNLOAD-IDLE"}},
      {"an upload block finds the device gone, though it is still there",
       [](sim::TerminalConfig& t) {
         t.faults.failRequests = {{"UPLOAD", 2, platform::ERROR_DEVICE_NOT_CONNECTED}};
       },
       true, UPG_ST_HOST_FAILURE, Cause{platform::ERROR_DEVICE_NOT_CONNECTED, "TRANSFER", "dfuUPLOAD-IDLE"}},
      {"the abort of a broken-off download fails: an unexpected state",
       [](sim::TerminalConfig& t) {
         // Starting in dfuDNLOAD-IDLE makes the host abort first; that failed abort is traced in
         // the state "start".
         t.faults.startState = DFU_STATE_DNLOAD_IDLE;
         t.faults.failRequests = {{"ABORT", 0, platform::ERROR_GEN_FAILURE}};
       },
       false, UPG_ST_UNEXPECTED_STATE, Cause{platform::ERROR_GEN_FAILURE, "ABORT", "start"}},
      {"the terminal's own error has no request behind it",
       [](sim::TerminalConfig& t) { t.faults.manifestationError = DFU_STATUS_ERR_FIRMWARE; }, false,
       DFU_STATUS_ERR_FIRMWARE, std::nullopt},
      {"a good run", [](sim::TerminalConfig&) {}, false, UPG_ST_OK, std::nullopt},
  };
  // The counter gives every case its own trace and backup file, e.g. cause1.jsonl and cause1.bak.
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = DriverTerminal();
    c.adjust(terminal);
    Load(terminal);
    const auto file = Path("cause" + std::to_string(++run) + ".jsonl");
    const auto backup = Path("cause" + std::to_string(run) + ".bak");
    // Tracing starts after Load and stops right after Finish, so the file holds this case's
    // transfer alone.
    ASSERT_EQ(platform::trace::StartFile(file), 0);
    ASSERT_EQ(Start(FirmwareImage(640), c.backup ? &backup : nullptr), 0u);
    EXPECT_EQ(Finish().statusCode, c.status);
    platform::trace::Stop();

    const auto failures = Failures(file);
    // A case without a cause, the terminal's own error included, must leave no failure line at
    // all.
    if (!c.cause) {
      EXPECT_TRUE(failures.empty());
      continue;
    }
    ASSERT_EQ(failures.size(), 1u);
    const auto& line = failures[0];
    // The expected message is the text of the system error built from the same value.
    const std::error_code error = platform::SystemError(c.cause->value);
    EXPECT_EQ(platform::trace::TextField(line, "category"), "system");
    EXPECT_EQ(platform::trace::NumberField(line, "value"), c.cause->value);
    EXPECT_EQ(platform::trace::TextField(line, "message"), error.message());
    EXPECT_EQ(platform::trace::TextField(line, "request"), c.cause->request);
    EXPECT_EQ(platform::trace::TextField(line, "state"), c.cause->state);
    // The trace repeats the status code the user sees, tying the cause to it.
    EXPECT_EQ(platform::trace::NumberField(line, "statusCode"), c.status);
  }
}

}  // namespace
}  // namespace pxt::test
