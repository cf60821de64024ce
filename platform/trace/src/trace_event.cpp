// One trace line as JSON: the timestamp and event name first, then the fields
// in the order they are added. Texts are escaped so that every byte of the
// system's 8-bit texts comes back unchanged (\u00XX above 0x7E).
#include <array>
#include <atomic>
#include <cstdio>

#include "platform/trace/trace.h"
#include "trace_sink.h"

namespace platform::trace {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Builds the per-byte lookup table for Crc32. Entry i is i run through eight bit steps, and the
// constant is folded in whenever a 1 bit drops out, so Crc32 can handle a whole byte with one
// table lookup.
std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

}  // namespace

std::string Quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (byte < 0x20 || byte > 0x7E) {
      out += "\\u00";
      out.push_back(kHexDigits[byte >> 4]);
      out.push_back(kHexDigits[byte & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  static const std::array<std::uint32_t, 256> table = MakeCrcTable();
  // The value starts at all ones and is inverted at the end, so an empty span gives 0.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::uint64_t NextSubscriptionOrdinal() {
  static std::atomic<std::uint64_t> next{1};
  // fetch_add returns the value before the increment, so callers on any thread get 1, 2, 3 and so
  // on.
  return next.fetch_add(1);
}

Event::Event(std::string_view name) {
  line_.reserve(128);
  // Key adds each later field with a leading comma, and the destructor adds the closing brace.
  line_ = "{\"us\":" + std::to_string(detail::ElapsedMicroseconds()) + ",\"event\":" + Quoted(name);
}

// The line is written only when the Event is destroyed, so a call chain on a temporary emits one
// line at the end of the full expression.
Event::~Event() {
  line_.push_back('}');
  detail::WriteLine(line_);
}

void Event::Key(std::string_view key) {
  line_.push_back(',');
  line_ += Quoted(key);
  line_.push_back(':');
}

Event& Event::Text(std::string_view key, std::string_view value) {
  Key(key);
  line_ += Quoted(value);
  return *this;
}

Event& Event::Number(std::string_view key, std::int64_t value) {
  Key(key);
  line_ += std::to_string(value);
  return *this;
}

Event& Event::Code(std::string_view key, std::uint32_t value) {
  char text[16];
  // 16 bytes hold "0x", up to eight hex digits and the terminator. For example, 255 is written as
  // the text "0xFF", which CodeField reads back.
  std::snprintf(text, sizeof text, "0x%X", value);
  return Text(key, text);
}

Event& Event::Hex(std::string_view key, std::span<const std::uint8_t> bytes) {
  Key(key);
  line_.push_back('"');
  for (const std::uint8_t b : bytes) {
    line_.push_back(kHexDigits[b >> 4]);
    line_.push_back(kHexDigits[b & 0xF]);
  }
  line_.push_back('"');
  return *this;
}

Event& Event::Digest(std::string_view key, std::span<const std::uint8_t> bytes) {
  // Emits keyLength and keyCrc32 instead of the bytes themselves: for example, key "data" yields
  // dataLength and dataCrc32.
  Number(std::string(key) + "Length", static_cast<std::int64_t>(bytes.size()));
  return Code(std::string(key) + "Crc32", Crc32(bytes));
}

Event& Event::Raw(std::string_view key, std::string_view json) {
  Key(key);
  line_ += json;
  return *this;
}

}  // namespace platform::trace
