// The replay of a recorded trace: the host's requests against the recording,
// in order, and the recorded device changes handed out between them.
#include "platform/trace/replay.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace platform::trace {

// One entry of steps_: either a host request with its recorded answer (isRequest), or a device
// change for a recorded subscription.
struct Replay::Step {
  bool isRequest = true;
  std::int64_t us = 0;       // when its line was written: a request's end
  // PlaceChangesAfterTheirRequests compares this with the us of the changes just before the
  // request.
  std::int64_t startUs = 0;  // a request's start (us less its duration)
  // A PIN-carrying CT-API command kept as its header: the bytes it had after it.
  std::optional<std::int64_t> maskedBytes;
  ReplayRequest request;
  ReplayAnswer answer;
  // Firmware input recorded as length and CRC-32 instead of its bytes.
  std::optional<std::pair<std::int64_t, std::uint32_t>> inputDigest;
  // A device change: the recorded subscription it went to.
  std::uint64_t subscription = 0;
  // DeliverPending compares this with kRemovalComplete to set removal events.
  std::uint32_t eventCode = 0;
  std::string classGuid;
  std::string path;
};

namespace {

// Answer does not compare this request's input, and DescribeRequest shows it without input.
constexpr std::uint32_t kRegisterRemovalEvent = 0x312810;
constexpr std::uint32_t kRemovalComplete = 0x8004;
// ForFile refuses a file that grows past 256 MiB while it is read.
constexpr std::uintmax_t kMaxTraceFile = 256ull << 20;
// Longer inputs are described by their length and CRC-32 instead of their bytes.
constexpr std::size_t kShownInputBytes = 32;

struct CodeName {
  std::uint32_t code;
  const char* name;
};
// DriverRequestName searches this table in order; codes that are not in it are shown in hex.
constexpr CodeName kDriverRequests[] = {
    {0x312448, "BUS_RESET"},       {0x312450, "DETACH"},          {0x312456, "GET_DEVICE_DESCRIPTOR"},
    {0x31245A, "GET_FUNCTIONAL_DESCRIPTOR"}, {0x31245E, "GETSTATUS"}, {0x312461, "CLRSTATUS"},
    {0x312465, "ABORT"},           {0x31246D, "TRANSFER"},        {0x312472, "GETSTATE"},
    {0x312479, "TRANSFER_EX"},     {0x312810, "REGISTER_REMOVAL_EVENT"}, {0x31281A, "GET_STRING_DESCRIPTOR"},
    {0x31281E, "GET_INFO"},
};

// Two lowercase digits per byte; an empty vector gives "".
std::string HexText(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0xF]);
  }
  return text;
}

// Uppercase hex with "0x". The largest value, 0xFFFFFFFF, needs 10 characters and the NUL, which
// fits the 16 bytes.
std::string CodeText(std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", code);
  return text;
}

// Everything up to the interface class: the device behind an interface path.
std::string_view DevicePart(std::string_view path) { return path.substr(0, path.rfind('#')); }

// No "interfaces" member counts as an empty list. A member that is not an array, or an item
// without path or hardwareId, gives false. Items read before such a failure stay in out.
bool ReadInterfaces(const JsonValue& event, std::vector<ReplayInterface>& out) {
  const JsonValue* list = event.Member("interfaces");
  if (list == nullptr) return true;
  if (list->kind != JsonValue::Kind::Array) return false;
  for (const JsonValue& item : list->items) {
    ReplayInterface info;
    auto path = TextField(item, "path");
    auto hardwareId = TextField(item, "hardwareId");
    if (!path || !hardwareId) return false;
    info.path = *path;
    info.hardwareId = *hardwareId;
    info.driverKey = TextField(item, "driverKey");
    info.friendlyName = TextField(item, "friendlyName");
    info.deviceDescription = TextField(item, "deviceDescription");
    info.location = TextField(item, "location");
    out.push_back(std::move(info));
  }
  return true;
}

// A missing result reads as 0. A negative one wraps in the cast, so -1 becomes 0xFFFFFFFF.
std::uint32_t Result(const JsonValue& event) {
  return static_cast<std::uint32_t>(NumberField(event, "result").value_or(0));
}

}  // namespace

// Linear search of kDriverRequests; for example 0x31245E gives "GETSTATUS" and an unknown 0x1234
// gives "0x1234".
std::string DriverRequestName(std::uint32_t code) {
  for (const auto& entry : kDriverRequests)
    if (entry.code == code) return entry.name;
  return CodeText(code);
}

// TRANSFER and TRANSFER_EX, whose input the trace keeps as length and CRC-32 only.
bool IsFirmwareTransfer(std::uint32_t code) { return code == 0x31246D || code == 0x312479; }

// For the CT-API kinds, code carries the ctn. An ioctl with no input reads, for example, "ioctl
// GETSTATUS capacity 6 input none". Firmware, or any input over 32 bytes, shows length and CRC-32,
// so both sides of a mismatch are described alike.
std::string DescribeRequest(const ReplayRequest& request) {
  const std::string ctn = " ctn " + std::to_string(request.code);
  switch (request.kind) {
    case ReplayRequest::Kind::CtInit: return "CT_init" + ctn + " pn " + std::to_string(request.port);
    case ReplayRequest::Kind::CtClose: return "CT_close" + ctn;
    case ReplayRequest::Kind::CtSetTcpParms:
      return "CT_set_tcp_parms" + ctn + " address " + request.name + " port " + std::to_string(request.port);
    case ReplayRequest::Kind::CtData:
      return "CT_data" + ctn + " command " + HexText(request.input) + " capacity " + std::to_string(request.capacity);
    case ReplayRequest::Kind::List: return "list " + request.name;
    case ReplayRequest::Kind::Open: return "open " + request.name;
    case ReplayRequest::Kind::Registry: return "registry " + request.name + " value " + request.valueName;
    case ReplayRequest::Kind::IoControl: break;
  }
  std::string text = "ioctl " + DriverRequestName(request.code) + " capacity " + std::to_string(request.capacity);
  if (request.code == kRegisterRemovalEvent) return text;
  if (request.input.size() > kShownInputBytes || IsFirmwareTransfer(request.code)) {
    return text + " input " + std::to_string(request.input.size()) + " bytes CRC-32 " +
           CodeText(Crc32(request.input));
  }
  return text + " input " + (request.input.empty() ? std::string("none") : HexText(request.input));
}

// A step with inputDigest never had its input bytes. Its recorded length and CRC-32 are shown, in
// the same shape DescribeRequest uses for a digested request.
std::string Replay::Describe(const Step& step) {
  if (!step.inputDigest) return DescribeRequest(step.request);
  return "ioctl " + DriverRequestName(step.request.code) + " capacity " + std::to_string(step.request.capacity) +
         " input " + std::to_string(step.inputDigest->first) + " bytes CRC-32 " + CodeText(step.inputDigest->second);
}

// Each event that makes a step becomes one entry of steps_. A subscribe only adds its ordinal, a
// status only updates recordedStatus_, and other events are skipped. lineNumber counts events from
// 1.
bool Replay::Load(const std::vector<JsonValue>& events, std::string& error) {
  std::size_t lineNumber = 0;
  for (const JsonValue& event : events) {
    ++lineNumber;
    const std::string name = *TextField(event, "event");
    auto step = std::make_shared<Step>();
    // Puts the event number and name into error; Load returns the false it gives.
    auto bad = [&](const char* what) {
      error = "line " + std::to_string(lineNumber) + ": " + name + " " + what;
      return false;
    };
    if (name == "list") {
      step->request.kind = ReplayRequest::Kind::List;
      step->request.name = TextField(event, "class").value_or("");
      step->answer.result = Result(event);
      if (!ReadInterfaces(event, step->answer.interfaces)) return bad("with a broken interface list");
    } else if (name == "open") {
      step->request.kind = ReplayRequest::Kind::Open;
      step->request.name = TextField(event, "path").value_or("");
      step->answer.result = Result(event);
      step->answer.handle = NumberField(event, "handle").value_or(-1);
    } else if (name == "ioctl") {
      auto code = CodeField(event, "code");
      auto capacity = NumberField(event, "capacity");
      // The capacity must fit in 32 bits, since it is stored as uint32_t.
      if (!code || !capacity || *capacity < 0 || *capacity > 0xFFFFFFFFll) return bad("without code or capacity");
      step->request.kind = ReplayRequest::Kind::IoControl;
      step->request.code = *code;
      step->request.capacity = static_cast<std::uint32_t>(*capacity);
      // Input is kept as hex bytes or as a length and CRC-32 digest. With neither, it stays empty;
      // an "in" that is present but not hex is refused.
      if (auto input = HexField(event, "in")) {
        step->request.input = std::move(*input);
      } else if (auto length = NumberField(event, "inLength"); length && CodeField(event, "inCrc32")) {
        step->inputDigest = std::make_pair(*length, *CodeField(event, "inCrc32"));
      } else if (event.Member("in") != nullptr) {
        return bad("with input that is not hex");
      }
      step->answer.result = Result(event);
      // Output without hex but with "outLength" becomes that many zero bytes, at most the
      // capacity: outLength 4096 with capacity 1024 gives 1024 zeros.
      if (auto output = HexField(event, "out")) {
        step->answer.output = std::move(*output);
      } else if (auto length = NumberField(event, "outLength"); length && *length >= 0) {
        // Firmware read back is not kept: its length comes back, as zeros.
        step->answer.output.assign(static_cast<std::size_t>(std::min<std::int64_t>(*length, *capacity)), 0);
      }
      // Holds the rule that no recorded answer is longer than its request's capacity; Answer
      // returns the output unchanged.
      if (step->answer.output.size() > step->request.capacity) return bad("returns more than its capacity");
    } else if (name == "registry") {
      step->request.kind = ReplayRequest::Kind::Registry;
      step->request.name = TextField(event, "key").value_or("");
      step->request.valueName = TextField(event, "value").value_or("");
      step->answer.result = Result(event);
      step->answer.registryType = static_cast<std::uint32_t>(NumberField(event, "type").value_or(0));
      // Missing or non-hex registry data becomes an empty value.
      step->answer.output = HexField(event, "data").value_or(std::vector<std::uint8_t>{});
    } else if (name == "ct_init" || name == "ct_close" || name == "ct_data" || name == "ct_set_tcp_parms") {
      auto ctn = NumberField(event, "ctn");
      auto result = NumberField(event, "result");
      // The ctn must fit in 16 bits. The result is kept as its raw number; AskActive narrows it to
      // signed 8 bits.
      if (!ctn || !result || *ctn < 0 || *ctn > 0xFFFF) return bad("without terminal number or result");
      step->request.code = static_cast<std::uint32_t>(*ctn);
      step->answer.result = static_cast<std::uint32_t>(*result);
      if (name == "ct_init") {
        step->request.kind = ReplayRequest::Kind::CtInit;
        step->request.port = static_cast<std::uint32_t>(NumberField(event, "pn").value_or(0));
      } else if (name == "ct_close") {
        step->request.kind = ReplayRequest::Kind::CtClose;
      } else if (name == "ct_set_tcp_parms") {
        step->request.kind = ReplayRequest::Kind::CtSetTcpParms;
        step->request.name = TextField(event, "address").value_or("");
        step->request.port = static_cast<std::uint32_t>(NumberField(event, "port").value_or(0));
      } else {
        auto command = HexField(event, "command");
        auto answer = HexField(event, "answer");
        auto capacity = NumberField(event, "capacity");
        // A CT_data capacity must fit in 16 bits.
        if (!command || !answer || !capacity || *capacity < 0 || *capacity > 0xFFFF)
          return bad("without command, answer or capacity");
        step->request.kind = ReplayRequest::Kind::CtData;
        step->request.input = std::move(*command);
        step->request.capacity = static_cast<std::uint32_t>(*capacity);
        // The count of bytes after the kept header of a PIN command. Answer compares the header
        // and the total length.
        step->maskedBytes = NumberField(event, "maskedBytes");
        // Keeps the answer within its capacity, like the ioctl output.
        if (answer->size() > step->request.capacity) return bad("answers more than its capacity");
        step->answer.output = std::move(*answer);
      }
    } else if (name == "subscribe") {
      auto ordinal = NumberField(event, "sub");
      if (!ordinal) return bad("without its number");
      // Ordinals are kept by position. DeliverPending matches the n-th recorded subscription with
      // the n-th Subscribe of the replay.
      recordedSubscriptions_.push_back(static_cast<std::uint64_t>(*ordinal));
      continue;
    } else if (name == "notify") {
      auto ordinal = NumberField(event, "sub");
      auto code = CodeField(event, "code");
      if (!ordinal || !code) return bad("without subscription or event code");
      step->isRequest = false;
      // A change step: DeliverPending hands it out, and Answer passes it by.
      step->subscription = static_cast<std::uint64_t>(*ordinal);
      step->eventCode = *code;
      step->classGuid = TextField(event, "class").value_or("");
      step->path = TextField(event, "path").value_or("");
    } else if (name == "status") {
      auto value = TextField(event, "value");
      if (!value) return bad("without the value's name");
      // The last value per name: "set" replaces it and "added" adds to it, in that order. A set of
      // 10 and then an added of 5 leaves 15.
      std::int64_t* last = nullptr;
      for (auto& [entry, number] : recordedStatus_)
        if (entry == *value) last = &number;
      if (last == nullptr) last = &recordedStatus_.emplace_back(*value, 0).second;
      if (auto set = NumberField(event, "set")) *last = *set;
      if (auto added = NumberField(event, "added")) *last += *added;
      continue;
    } else {
      continue;  // the rest (USB transfers, CT-API, status) only informs the reader
    }
    // A missing us reads as 0; startUs is us less durationUs (0 when missing).
    step->us = NumberField(event, "us").value_or(0);
    step->startUs = step->us - NumberField(event, "durationUs").value_or(0);
    steps_.push_back(std::move(step));
  }
  // Runs once over the whole list, after every step is in place.
  PlaceChangesAfterTheirRequests();
  return true;
}

// A request's line is written when it ends, so a device change it caused (a
// terminal that leaves on being told to) can be written before it. Such a
// change is moved after the request: the host saw it only then.
void Replay::PlaceChangesAfterTheirRequests() {
  // For each request, the run of changes just before it whose us is later than its start moves
  // after it. [A, change us 105, B start 100] becomes [A, B, change]. A change written before B's
  // start stays before B.
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    if (!steps_[i]->isRequest) continue;
    std::size_t first = i;
    while (first > 0 && !steps_[first - 1]->isRequest && steps_[first - 1]->us > steps_[i]->startUs) --first;
    if (first == i) continue;
    // Moves the request to the front of that run, keeping the changes in their order.
    std::rotate(steps_.begin() + static_cast<std::ptrdiff_t>(first), steps_.begin() + static_cast<std::ptrdiff_t>(i),
                steps_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  }
}

// nullptr, with error set, when ReadTrace or Load fails.
std::shared_ptr<Replay> Replay::FromText(std::string_view text, std::string& error) {
  auto events = ReadTrace(text, error);
  if (!events) return nullptr;
  auto replay = std::make_shared<Replay>();
  if (!replay->Load(*events, error)) return nullptr;
  return replay;
}

// Replays are kept by their exact path string as weak pointers. A path gets its live replay for as
// long as some holder keeps one, and is read again once every holder lets it go. The lock is held
// while reading and parsing, so a second caller waits for the first.
std::shared_ptr<Replay> Replay::ForFile(const std::string& path, std::string& error) {
  static std::mutex filesLock;
  static std::map<std::string, std::weak_ptr<Replay>> files;
  std::lock_guard guard(filesLock);
  // operator[] adds an empty entry for a new path; an expired or empty entry locks to nullptr.
  if (auto shared = files[path].lock()) return shared;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read '" + path + "'";
    return nullptr;
  }
  std::string text;
  char buffer[65536];
  // Reads in 64 KiB blocks. The last, short read fails but still has a gcount above zero, so its
  // bytes are appended before the loop ends.
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(file.gcount()));
    if (text.size() > kMaxTraceFile) {
      error = "'" + path + "' is larger than any trace";
      return nullptr;
    }
  }
  auto replay = FromText(text, error);
  // A failed load stores nothing, so the next call tries the file again.
  if (replay) files[path] = replay;
  return replay;
}

// Only the first difference is kept and written to standard error. Its number is requestNumber_
// plus 1, the failing request counted from 1. Every call resets answer to result kReplayGone.
void Replay::Differ(const std::string& expected, const std::string& came, ReplayAnswer& answer) {
  if (!mismatch_) {
    mismatch_ = ReplayMismatch{requestNumber_ + 1, expected, came};
    std::fprintf(stderr, "replay: request %zu differs from the recording: expected %s, came %s\n",
                 mismatch_->request, expected.c_str(), came.c_str());
  }
  answer = ReplayAnswer{};
  answer.result = kReplayGone;
}

// Called under lock_, DeliverPending would try to lock the same std::mutex again and deadlock.
bool Replay::Answer(const ReplayRequest& request, ReplayAnswer& answer) {
  (void)DeliverPending();  // what the recording had before this request comes first
  std::lock_guard guard(lock_);
  // After a difference every request fails. A listing reports result 0 with no interfaces, which
  // Differ has just cleared.
  if (mismatch_) {
    Differ("", "", answer);
    if (request.kind == ReplayRequest::Kind::List) answer.result = 0;
    return false;
  }
  while (cursor_ < steps_.size() && !steps_[cursor_]->isRequest) ++cursor_;  // unsubscribed: dropped
  // A request past the last recorded one is a difference too, with the same result 0 for a
  // listing.
  if (cursor_ == steps_.size()) {
    Differ("the end of the recording", DescribeRequest(request), answer);
    if (request.kind == ReplayRequest::Kind::List) answer.result = 0;
    return false;
  }
  const Step& step = *steps_[cursor_];
  ReplayRequest recorded = step.request;
  // These fields decide sameness for every kind; input is compared below only for CT_data and
  // ioctl, so list, open and registry inputs are never looked at.
  bool same = recorded.kind == request.kind && recorded.name == request.name &&
              recorded.valueName == request.valueName && recorded.code == request.code &&
              recorded.capacity == request.capacity;
  same = same && recorded.port == request.port;
  // With a 5-byte header and maskedBytes 8, the request must be 13 bytes long and begin with those
  // 5 bytes.
  if (same && request.kind == ReplayRequest::Kind::CtData && step.maskedBytes) {
    // Only the header of a PIN command was kept: that, and the length.
    same = request.input.size() == recorded.input.size() + static_cast<std::size_t>(*step.maskedBytes) &&
           std::equal(recorded.input.begin(), recorded.input.end(), request.input.begin());
  } else if (same && request.kind == ReplayRequest::Kind::CtData) {
    same = recorded.input == request.input;
  }
  // REGISTER_REMOVAL_EVENT is matched by code and capacity alone. A digested input matches on
  // length and CRC-32; any other input must match byte for byte.
  if (same && request.kind == ReplayRequest::Kind::IoControl && request.code != kRegisterRemovalEvent) {
    if (step.inputDigest) {
      same = static_cast<std::int64_t>(request.input.size()) == step.inputDigest->first &&
             Crc32(request.input) == step.inputDigest->second;
    } else {
      same = recorded.input == request.input;
    }
  }
  if (!same) {
    Differ(Describe(step), DescribeRequest(request), answer);
    if (request.kind == ReplayRequest::Kind::List) answer.result = 0;
    return false;
  }
  // Only a match moves the cursor and the count. Clearing deliveredSinceRequest_ lets
  // DeliverPending report only the changes since this request.
  answer = step.answer;
  ++cursor_;
  ++requestNumber_;
  deliveredSinceRequest_ = false;
  // Successful opens keep handle and path, so that a removal complete can find the handles on its
  // device.
  if (request.kind == ReplayRequest::Kind::Open && answer.result == 0)
    openPaths_.emplace_back(answer.handle, request.name);
  return true;
}

namespace {

// A lock apart from each replay's lock_, held only to read or replace the pointer.
std::mutex activeLock;
std::shared_ptr<Replay> activeReplay;  // guarded by activeLock

}  // namespace

std::shared_ptr<Replay> Replay::Active() {
  std::lock_guard guard(activeLock);
  return activeReplay;
}

void Replay::SetActive(std::shared_ptr<Replay> replay) {
  std::lock_guard guard(activeLock);
  activeReplay = std::move(replay);
}

namespace {

// A CT-API call put to the active replay; its signed 8-bit result back.
std::optional<int> AskActive(const ReplayRequest& request, ReplayAnswer& answer) {
  // With no active replay the result is nullopt, and the caller makes the call itself.
  const auto replay = Replay::Active();
  if (!replay) return std::nullopt;
  constexpr int kCtHostError = -127;  // CT_ERR_HOST: the recording went another way
  // A difference gives -127 to the CT-API caller.
  if (!replay->Answer(request, answer)) return kCtHostError;
  // The recorded result is narrowed to signed 8 bits: -1, kept as 0xFFFFFFFF, comes back as -1.
  return static_cast<std::int8_t>(answer.result);
}

// The ctn goes in code, which DescribeRequest and Answer read for the CT-API kinds.
ReplayRequest CtRequest(ReplayRequest::Kind kind, std::uint16_t ctn) {
  ReplayRequest request;
  request.kind = kind;
  request.code = ctn;
  return request;
}

}  // namespace

std::optional<int> ReplayCtInit(std::uint16_t ctn, std::uint16_t pn) {
  ReplayRequest request = CtRequest(ReplayRequest::Kind::CtInit, ctn);
  request.port = pn;
  ReplayAnswer answer;
  return AskActive(request, answer);
}

std::optional<int> ReplayCtData(std::uint16_t ctn, std::span<const std::uint8_t> command, std::size_t capacity,
                                std::vector<std::uint8_t>& answerBytes) {
  ReplayRequest request = CtRequest(ReplayRequest::Kind::CtData, ctn);
  request.input.assign(command.begin(), command.end());
  request.capacity = static_cast<std::uint32_t>(capacity);
  ReplayAnswer answer;
  const auto result = AskActive(request, answer);
  // Answer bytes are handed over only with a result and only when they fit the caller's capacity;
  // otherwise answerBytes is left as it was.
  if (result && answer.output.size() <= capacity) answerBytes = std::move(answer.output);
  return result;
}

std::optional<int> ReplayCtClose(std::uint16_t ctn) {
  ReplayAnswer answer;
  return AskActive(CtRequest(ReplayRequest::Kind::CtClose, ctn), answer);
}

std::optional<int> ReplayCtSetTcpParms(std::uint16_t ctn, std::string_view address, std::uint16_t port) {
  ReplayRequest request = CtRequest(ReplayRequest::Kind::CtSetTcpParms, ctn);
  request.name = address;
  request.port = port;
  ReplayAnswer answer;
  return AskActive(request, answer);
}

// Drops the handle's removal events; its entry in openPaths_ stays.
void Replay::Closed(std::int64_t handle) {
  std::lock_guard guard(lock_);
  std::erase_if(removalEvents_, [&](const auto& entry) { return entry.first == handle; });
}

// Ids are 1-based positions in subscribers_ and are never reused. The same position indexes
// recordedSubscriptions_ in DeliverPending.
std::uint64_t Replay::Subscribe(Callback callback) {
  std::lock_guard guard(lock_);
  const std::uint64_t id = subscribers_.size() + 1;
  subscribers_.push_back({id, std::move(callback), true});
  return id;
}

// Unsubscribing only marks the entry, so later positions still line up; unknown ids are ignored.
void Replay::Unsubscribe(std::uint64_t subscription) {
  std::lock_guard guard(lock_);
  if (subscription >= 1 && subscription <= subscribers_.size()) subscribers_[subscription - 1].active = false;
}

void Replay::RegisterRemovalEvent(std::int64_t handle, std::function<void()> set) {
  std::lock_guard guard(lock_);
  removalEvents_.emplace_back(handle, std::move(set));
}

// Consumes the change steps at the cursor under the lock and gathers the calls. They run after the
// lock is released, so a callback may call back into the replay without deadlock.
bool Replay::DeliverPending() {
  std::vector<std::function<void()>> deliveries;
  bool delivered = false;
  {
    std::lock_guard guard(lock_);
    while (cursor_ < steps_.size() && !steps_[cursor_]->isRequest) {
      const Step& change = *steps_[cursor_++];
      // A removal complete sets the event of every registered handle opened on the same device.
      // The device is the path up to its last '#', or the whole path when it has none.
      if (change.eventCode == kRemovalComplete) {
        // The driver sets the removal events of every handle on that device.
        for (const auto& [handle, set] : removalEvents_) {
          for (const auto& [opened, path] : openPaths_)
            if (opened == handle && DevicePart(path) == DevicePart(change.path)) deliveries.push_back(set);
        }
      }
      std::size_t index = 0;
      while (index < recordedSubscriptions_.size() && recordedSubscriptions_[index] != change.subscription) ++index;
      if (index < subscribers_.size() && subscribers_[index].active) {
        // The callback and the change are copied, so the call can run after the lock is gone.
        deliveries.push_back([callback = subscribers_[index].callback, change] {
          callback(change.eventCode, change.classGuid, change.path);
        });
      }
      deliveredSinceRequest_ = true;
    }
    // True when a change was consumed in this call, or in an earlier one since the last answered
    // request.
    delivered = deliveredSinceRequest_;
  }
  for (const auto& deliver : deliveries) deliver();
  return delivered;
}

std::optional<ReplayMismatch> Replay::FirstMismatch() const {
  std::lock_guard guard(lock_);
  return mismatch_;
}

std::size_t Replay::RequestsAnswered() const {
  std::lock_guard guard(lock_);
  return requestNumber_;
}

std::size_t Replay::RequestsLeft() const {
  std::lock_guard guard(lock_);
  std::size_t left = 0;
  // Only requests count; the changes left between them do not.
  for (std::size_t i = cursor_; i < steps_.size(); ++i) if (steps_[i]->isRequest) ++left;
  return left;
}

std::string Replay::NextExpected() const {
  std::lock_guard guard(lock_);
  for (std::size_t i = cursor_; i < steps_.size(); ++i)
    if (steps_[i]->isRequest) return Describe(*steps_[i]);
  return "";
}

std::optional<std::int64_t> Replay::RecordedStatus(std::string_view valueName) const {
  std::lock_guard guard(lock_);
  // Each name appears once, in the order its first status event came.
  for (const auto& [entry, number] : recordedStatus_)
    if (entry == valueName) return number;
  return std::nullopt;
}

}  // namespace platform::trace
