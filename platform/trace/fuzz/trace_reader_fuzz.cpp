// A trace is sent in by users and read back by the replay: reading must hold
// for any bytes, a line that parses must survive being written again, and a
// replay built from it must answer any request without harm.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/trace/replay.h"
#include "platform/trace/trace_reader.h"

namespace {

using platform::trace::JsonValue;

std::string Write(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return value.boolean ? "true" : "false";
    case JsonValue::Kind::Number: return std::to_string(value.number);
    case JsonValue::Kind::String: return platform::trace::Quoted(value.text);
    case JsonValue::Kind::Array: {
      std::string out = "[";
      for (const auto& item : value.items) out += (out.size() > 1 ? "," : "") + Write(item);
      return out + "]";
    }
    case JsonValue::Kind::Object: break;
  }
  std::string out = "{";
  for (std::size_t i = 0; i < value.keys.size(); ++i)
    out += (out.size() > 1 ? "," : "") + platform::trace::Quoted(value.keys[i]) + ":" + Write(value.items[i]);
  return out + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (auto line = platform::trace::ParseTraceLine(text, error)) {
    const std::string again = Write(*line);
    auto reread = platform::trace::ParseTraceLine(again, error);
    if (!reread || Write(*reread) != again) std::abort();
  }
  if (auto replay = platform::trace::Replay::FromText(text, error)) {
    platform::trace::ReplayRequest request;
    request.kind = platform::trace::ReplayRequest::Kind::IoControl;
    request.code = 0x31245E;
    request.capacity = 6;
    platform::trace::ReplayAnswer answer;
    for (int i = 0; i < 4; ++i) {
      (void)replay->DeliverPending();
      if (replay->Answer(request, answer) && answer.output.size() > request.capacity) std::abort();
    }
  }
  return 0;
}
