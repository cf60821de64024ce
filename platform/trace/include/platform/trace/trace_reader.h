// Reads a trace back: each line one JSON object. A trace is outside input (a
// user sends it in), so every line is checked and a broken one is refused with
// its line number, never guessed at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trace/trace.h"

namespace platform::trace {

struct VOXA_TRACE_API JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t number = 0;
  std::string text;
  std::vector<JsonValue> items;   // Array items; Object values, named by keys in the same order
  std::vector<std::string> keys;  // Object

  const JsonValue* Member(std::string_view key) const;
};

// One line: a JSON object of strings, whole numbers, booleans, null, arrays and
// objects (nested at most a few levels). nullopt with error set otherwise.
VOXA_TRACE_API std::optional<JsonValue> ParseTraceLine(std::string_view line, std::string& error);

// Field access for a parsed event line.
VOXA_TRACE_API std::optional<std::string> TextField(const JsonValue& event, std::string_view key);
VOXA_TRACE_API std::optional<std::int64_t> NumberField(const JsonValue& event, std::string_view key);
// A code written as "0x312448" (or a plain number).
VOXA_TRACE_API std::optional<std::uint32_t> CodeField(const JsonValue& event, std::string_view key);
// Hex text back to bytes; nullopt when the field is missing or not hex.
VOXA_TRACE_API std::optional<std::vector<std::uint8_t>> HexField(const JsonValue& event, std::string_view key);

// A whole trace: the header line (format and version checked) and its events
// in order. nullopt with "line N: ..." in error when any line is broken.
VOXA_TRACE_API std::optional<std::vector<JsonValue>> ReadTrace(std::string_view text, std::string& error);

}  // namespace platform::trace
