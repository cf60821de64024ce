// Plays the terminal's side of a recorded trace. The host's requests (listing,
// open, I/O control, registry) are compared with the recording one by one and
// answered with the recorded reply; device changes are handed to subscribers
// where the recording had them. The first request that differs is kept (which
// request, what was recorded, what came) and said on standard error; from then
// on every request fails as if the terminal had gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trace/trace.h"
#include "platform/trace/trace_reader.h"

namespace platform::trace {

struct ReplayInterface {
  std::string path;
  std::string hardwareId;
  std::optional<std::string> driverKey;
  std::optional<std::string> friendlyName;
  std::optional<std::string> deviceDescription;
  std::optional<std::string> location;  // the USB port, where the recording's bus told it
};

struct ReplayRequest {
  enum class Kind { List, Open, IoControl, Registry, CtInit, CtData, CtClose, CtSetTcpParms };
  Kind kind = Kind::List;
  std::string name;       // List: class GUID; Open: path; Registry: key path; CtSetTcpParms: address
  std::string valueName;  // Registry
  std::uint32_t code = 0;  // IoControl; the CT-API calls: ctn
  std::uint32_t port = 0;  // CtInit: pn; CtSetTcpParms: the TCP port
  std::vector<std::uint8_t> input;
  std::uint32_t capacity = 0;
};

struct ReplayAnswer {
  std::uint32_t result = 0;  // the CT-API calls: their signed 8-bit result, as recorded
  std::int64_t handle = -1;  // Open
  std::vector<std::uint8_t> output;  // IoControl: the bytes returned; Registry: the value
  std::uint32_t registryType = 0;
  std::vector<ReplayInterface> interfaces;  // List
};

struct ReplayMismatch {
  std::size_t request = 0;  // 1-based number of the host request in the recording
  std::string expected;
  std::string came;
};

// Texts a host request is compared and reported by.
VOXA_TRACE_API std::string DescribeRequest(const ReplayRequest& request);
// Name of a driver request code ("GETSTATUS"), or its number in hex.
VOXA_TRACE_API std::string DriverRequestName(std::uint32_t code);
// Whether the input of a request is firmware (kept as length and CRC-32 only).
VOXA_TRACE_API bool IsFirmwareTransfer(std::uint32_t code);

// What every request gets after a difference: the device has left. (Outside
// the class, which a Windows program imports from the trace's DLL.)
inline constexpr std::uint32_t kReplayGone = 1167;

class VOXA_TRACE_API Replay {
 public:
  using Callback = std::function<void(std::uint32_t eventCode, const std::string& classGuid, const std::string& path)>;

  // The replay of one file; every module of the process that asks for the same
  // path shares it (the device library and the program each have a bus).
  static std::shared_ptr<Replay> ForFile(const std::string& path, std::string& error);
  // The replay the CT-API library answers from (terminals reached over serial
  // lines and TCP, which no bus carries); none unless a replay bus set it.
  static std::shared_ptr<Replay> Active();
  static void SetActive(std::shared_ptr<Replay> replay);
  static std::shared_ptr<Replay> FromText(std::string_view text, std::string& error);

  // Answers one host request; false when it differs from the recording (then
  // answer holds the failure the host sees).
  bool Answer(const ReplayRequest& request, ReplayAnswer& answer);
  // A closed handle; closes are not compared (a watch thread may close at any time).
  void Closed(std::int64_t handle);

  std::uint64_t Subscribe(Callback callback);
  void Unsubscribe(std::uint64_t subscription);
  // The driver sets this event when the terminal behind the handle goes away.
  void RegisterRemovalEvent(std::int64_t handle, std::function<void()> set);

  // Delivers the device changes the recording has before the next host
  // request. True when any were delivered since the last request.
  bool DeliverPending();

  std::optional<ReplayMismatch> FirstMismatch() const;
  // Host requests answered as recorded so far.
  std::size_t RequestsAnswered() const;
  // Host requests of the recording not yet asked for.
  std::size_t RequestsLeft() const;
  // The next recorded request, as text ("" at the end).
  std::string NextExpected() const;
  // The last value of each status-block entry the recording wrote.
  std::optional<std::int64_t> RecordedStatus(std::string_view valueName) const;

  Replay() = default;

 private:
  struct Step;
  struct Subscriber {
    std::uint64_t id;
    Callback callback;
    bool active;
  };
  bool Load(const std::vector<JsonValue>& events, std::string& error);
  void PlaceChangesAfterTheirRequests();
  static std::string Describe(const Step& step);
  void Differ(const std::string& expected, const std::string& came, ReplayAnswer& answer);

  mutable std::mutex lock_;
  std::vector<std::shared_ptr<Step>> steps_;  // host requests and device changes, in recorded order
  std::size_t cursor_ = 0;
  std::size_t requestNumber_ = 0;
  bool deliveredSinceRequest_ = false;
  std::vector<std::uint64_t> recordedSubscriptions_;  // recorded ordinals, in subscription order
  std::vector<Subscriber> subscribers_;                 // in subscription order
  std::vector<std::pair<std::int64_t, std::string>> openPaths_;
  std::vector<std::pair<std::int64_t, std::function<void()>>> removalEvents_;
  std::optional<ReplayMismatch> mismatch_;
  std::vector<std::pair<std::string, std::int64_t>> recordedStatus_;
};

}  // namespace platform::trace
