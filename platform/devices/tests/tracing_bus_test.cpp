// The traced bus records what its bus answered, and the replay bus plays that
// record back: the same answers to the same requests, the device change to
// the same subscriber, and a request out of order named.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/devices/driver_contract.h"
#include "platform/devices/replay_bus.h"
#include "platform/devices/tracing_bus.h"
#include "platform/sync/events.h"
#include "platform/trace/trace.h"

namespace platform {
namespace {

constexpr char kPath[] = "\\\\?\\usb#vid_0780&pid_df55#0123456789abcdef#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
constexpr char kClass[] = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// A terminal of a few fixed answers.
class FixedBus final : public DeviceBus {
 public:
  std::error_code ListInterfaces(const std::string&, std::vector<InterfaceInfo>& out) override {
    // Ignores the class asked for and always lists one interface at kPath, which is the single
    // interface Session expects.
    out = {{kPath, "USB\\VID_0780&PID_DF55&REV_0100", std::nullopt, std::string("VOXA (COM4)"), std::nullopt}};
    return {};
  }
  std::error_code Open(const std::string&, DeviceHandle& handle) override {
    handle = 5;
    return {};
  }
  std::error_code IoControl(DeviceHandle, std::uint32_t code, const void*, std::uint32_t, void* output,
                            std::uint32_t capacity, std::uint32_t& returned) override {
    returned = 0;
    // A status request with room for six bytes gets a fixed six-byte status; a transfer fills all
    // the capacity it is given with 0xEE.
    if (code == IOCTL_DFU_GETSTATUS && capacity >= 6) {
      const std::uint8_t status[6] = {0, 0x20, 0, 0, 5, 0};
      std::memcpy(output, status, 6);
      returned = 6;
    }
    if (code == IOCTL_DFU_TRANSFER && capacity > 0) {
      std::memset(output, 0xEE, capacity);  // firmware read back
      returned = capacity;
    }
    if (code == IOCTL_DFU_REGISTER_REMOVAL_EVENT) return {};
    // Registering the removal event succeeds with nothing returned, and GETSTATE fails with system
    // error 31. This gives the session a failing request whose code the trace must keep. Every
    // other code gets SystemError(0).
    return SystemError(code == IOCTL_DFU_GETSTATE ? 31u : 0u);
  }
  std::error_code Close(DeviceHandle) override { return {}; }
  std::error_code QueryRegistryValue(const std::string&, const std::string&, RegistryValue& value) override {
    // A DWORD of value 1, held as four little-endian bytes.
    value = {RegistryType::Dword, {1, 0, 0, 0}};
    return {};
  }
  Subscription Subscribe(const std::string&, DeviceChangeCallback callback) override {
    // Keeps only the latest callback, so Leave must come after a Subscribe.
    callback_ = std::move(callback);
    return 1;
  }
  void Unsubscribe(Subscription) override {}
  void Leave() { callback_(0x8004, kClass, kPath); }

 private:
  DeviceChangeCallback callback_;
};

// A request's result and the bytes it returned; the defaulted == lets a recorded session and a
// replayed one be compared whole.
struct Outcome {
  std::error_code result;
  std::vector<std::uint8_t> output;
  bool operator==(const Outcome&) const = default;
};

// A host's short session: list, open, register, status, a failing state, upload, registry.
std::vector<Outcome> Session(DeviceBus& bus, EventHandle removal, const std::function<void()>& between) {
  std::vector<Outcome> outcomes;
  std::vector<InterfaceInfo> interfaces;
  outcomes.push_back({bus.ListInterfaces(kClass, interfaces), {}});
  EXPECT_EQ(interfaces.size(), 1u);
  DeviceHandle handle = kInvalidDevice;
  outcomes.push_back({bus.Open(interfaces.at(0).path, handle), {}});
  // The output starts as capacity zeros and is cut to the count reported back, so an Outcome holds
  // only the bytes the bus said it wrote.
  auto request = [&](std::uint32_t code, std::vector<std::uint8_t> input, std::uint32_t capacity) {
    Outcome o;
    o.output.assign(capacity, 0);
    std::uint32_t returned = 0;
    o.result = bus.IoControl(handle, code, input.empty() ? nullptr : input.data(),
                             static_cast<std::uint32_t>(input.size()), o.output.data(), capacity, returned);
    o.output.resize(returned);
    outcomes.push_back(o);
  };
  // The event handle's own bytes are the input of the registration request, so a replay must be
  // handed an event to set.
  std::vector<std::uint8_t> eventBytes(sizeof removal);
  std::memcpy(eventBytes.data(), &removal, sizeof removal);
  request(IOCTL_DFU_REGISTER_REMOVAL_EVENT, eventBytes, 0);
  request(IOCTL_DFU_GETSTATUS, {}, 6);
  request(IOCTL_DFU_GETSTATE, {}, 1);
  request(IOCTL_DFU_TRANSFER, {}, 16);
  // Runs between the upload and the registry query: the recording makes the terminal leave here,
  // and the replay waits on its clock here.
  between();
  RegistryValue value;
  // Seven outcomes in order: list 0, open 1, register 2, status 3, state 4, transfer 5, registry
  // 6. The result of Close is not kept.
  outcomes.push_back({bus.QueryRegistryValue("SYSTEM\\X", "EnableDHCP", value), value.bytes});
  (void)bus.Close(handle);
  return outcomes;
}

class TraceAndReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the file name keeps concurrent runs of this binary apart; any file left
    // from an earlier run is removed first.
    path_ = (std::filesystem::path(::testing::TempDir()) / ("bus_" + std::to_string(::getpid()) + ".jsonl")).string();
    std::filesystem::remove(path_);
  }
  void TearDown() override {
    // Stops the trace even when a test ended early, so the file can be removed.
    trace::Stop();
    std::filesystem::remove(path_);
  }
  std::string path_;  // the trace takes a path as text
};

TEST_F(TraceAndReplay, ReplayAnswersAsTheTracedBusDid) {
  auto fixed = std::make_shared<FixedBus>();
  ASSERT_EQ(trace::StartFile(path_), 0);
  // The trace is started before the wrapper handles any request, so every request of the session
  // is written.
  TracingBus traced(fixed);
  std::vector<std::string> heard;
  (void)traced.Subscribe(kClass, [&](std::uint32_t code, const std::string&, const std::string& p) {
    heard.push_back(std::to_string(code) + " " + p);
  });
  const EventHandle recordedEvent = CreateManualResetEvent();
  auto recorded = Session(traced, recordedEvent, [&] { fixed->Leave(); });
  // Stopped before the file is read back for replay.
  trace::Stop();
  CloseEvent(recordedEvent);
  ASSERT_EQ(heard.size(), 1u);

  std::string error;
  auto replayBus = CreateReplayBus(path_, error);
  ASSERT_NE(replayBus, nullptr) << error;
  // The clock replays the same file on its own, separately from the bus.
  ReplayClock clock(trace::Replay::ForFile(path_, error));
  std::vector<std::string> replayed;
  (void)replayBus->Subscribe(kClass, [&](std::uint32_t code, const std::string&, const std::string& p) {
    replayed.push_back(std::to_string(code) + " " + p);
  });
  const EventHandle removal = CreateManualResetEvent();
  const auto answers = Session(*replayBus, removal, [&] {
    // The terminal left while the host waited: the wait hands the change out
    // and the driver's removal event is set; no time passes for real.
    const auto before = clock.NowMs();
    EXPECT_EQ(clock.Wait(removal, 600000), WaitResult::Signalled);
    EXPECT_LT(clock.NowMs() - before, 600000u);
  });
  // Firmware read back was kept as its length only: it comes back as zeros.
  ASSERT_EQ(recorded.size(), 7u);
  EXPECT_EQ(recorded[5].output, std::vector<std::uint8_t>(16, 0xEE));
  // The recorded transfer is set to zeros so it compares equal to the replay, which kept only its
  // length of 16.
  recorded[5].output.assign(16, 0);
  EXPECT_EQ(answers, recorded);
  EXPECT_EQ(replayed, heard);
  // No request differed from the recording, and every recorded request was used.
  EXPECT_FALSE(replayBus->Recording().FirstMismatch().has_value());
  EXPECT_EQ(replayBus->Recording().RequestsLeft(), 0u);
  // A wait for something the recording does not have ends at once, in virtual time.
  const EventHandle never = CreateManualResetEvent();
  const auto before = clock.NowMs();
  // Nothing sets this event, so the wait times out, yet virtual time moves on by the full hour at
  // once.
  EXPECT_EQ(clock.Wait(never, 3600000), WaitResult::TimedOut);
  EXPECT_GE(clock.NowMs() - before, 3600000u);
  CloseEvent(never);
  CloseEvent(removal);
}

TEST_F(TraceAndReplay, TheTraceOfABusKeepsNoFirmwareAndTimesEachRequest) {
  ASSERT_EQ(trace::StartFile(path_), 0);
  TracingBus traced(std::make_shared<FixedBus>());
  (void)Session(traced, kInvalidEvent, [] {});
  trace::Stop();
  std::ifstream file(path_);
  std::string line;
  int ioctls = 0;
  while (std::getline(file, line)) {
    if (line.find("\"event\":\"ioctl\"") == std::string::npos) continue;
    ++ioctls;
    EXPECT_NE(line.find("\"durationUs\":"), std::string::npos) << line;
    // The 0xEE bytes read back must not appear as hex anywhere in the line; the transfer's line
    // keeps only outLength 16.
    EXPECT_EQ(line.find("eeee"), std::string::npos) << line;
    if (line.find("\"name\":\"TRANSFER\"") != std::string::npos) {
      EXPECT_NE(line.find("\"outLength\":16"), std::string::npos) << line;
    }
    if (line.find("\"name\":\"GETSTATE\"") != std::string::npos) {
      EXPECT_NE(line.find("\"result\":31"), std::string::npos) << line;
    }
  }
  // Four requests go through IoControl in Session: register, status, state and transfer.
  EXPECT_EQ(ioctls, 4);
}

TEST_F(TraceAndReplay, UnreadableTraceGivesNoReplay) {
  { std::ofstream(path_) << "{\"event\":\"ioctl\"}\n"; }
  std::string error;
  EXPECT_EQ(CreateReplayBus(path_, error), nullptr);
  EXPECT_EQ(error, "line 1: not a trace (no header line)");
}

}  // namespace
}  // namespace platform
