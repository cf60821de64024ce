// A small, strict JSON reader for trace lines: the subset the trace writer
// produces, bounded in depth and length so that no input can exhaust it.
#include "platform/trace/trace_reader.h"

#include <charconv>

namespace platform::trace {
namespace {

// Value fails above this depth, so a top-level object can enclose at most eight more levels of
// arrays or objects, and recursion stays bounded.
constexpr int kMaxDepth = 8;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // After the value, only spaces, tabs or carriage returns may follow. When no Fail message was
  // recorded, the column of the leftover text is reported. A well-formed value that is not an
  // object is still rejected.
  std::optional<JsonValue> Document(std::string& error) {
    JsonValue value;
    SkipSpace();
    if (!Value(value, 0) || (SkipSpace(), pos_ != text_.size())) {
      error = error_.empty() ? "unexpected text at column " + std::to_string(pos_ + 1) : error_;
      return std::nullopt;
    }
    if (value.kind != JsonValue::Kind::Object) {
      error = "not a JSON object";
      return std::nullopt;
    }
    return value;
  }

 private:
  // Only the first message is kept, so outer failures never hide where parsing first went wrong.
  // Columns are 1-based.
  bool Fail(const char* what) {
    if (error_.empty()) error_ = std::string(what) + " at column " + std::to_string(pos_ + 1);
    return false;
  }

  // '\n' is not skipped, so a line that contains one fails as unexpected text.
  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r')) ++pos_;
  }

  bool Literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return Fail("unknown word");
    pos_ += word.size();
    return true;
  }

  // The first character chooses the kind, and anything unrecognised is tried as a number. The kind
  // is set before the sub-parse runs, so on failure out may be partly filled; every caller
  // discards it.
  bool Value(JsonValue& out, int depth) {
    if (depth > kMaxDepth) return Fail("nested too deeply");
    if (pos_ >= text_.size()) return Fail("missing value");
    switch (text_[pos_]) {
      case '{': return Object(out, depth);
      case '[': return Array(out, depth);
      case '"': out.kind = JsonValue::Kind::String; return String(out.text);
      case 't': out.kind = JsonValue::Kind::Bool; out.boolean = true; return Literal("true");
      case 'f': out.kind = JsonValue::Kind::Bool; return Literal("false");
      case 'n': out.kind = JsonValue::Kind::Null; return Literal("null");
      default: out.kind = JsonValue::Kind::Number; return Number(out.number);
    }
  }

  // Only integers that fit in int64 pass, because from_chars fails on overflow and on a leading
  // '+'. A following '.', 'e' or 'E' is rejected here instead of being left as trailing text:
  // "1.5" fails at the column of the '.'.
  bool Number(std::int64_t& out) {
    const char* begin = text_.data() + pos_;
    const char* end = text_.data() + text_.size();
    const auto [next, ec] = std::from_chars(begin, end, out);
    if (ec != std::errc() || next == begin) return Fail("not a whole number");
    pos_ += static_cast<std::size_t>(next - begin);
    if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E'))
      return Fail("not a whole number");
    return true;
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Called with pos_ on the opening quote, and returns just past the closing quote. Raw bytes of
  // 0x80 and above pass through unchanged, but control bytes must arrive escaped.
  bool String(std::string& out) {
    ++pos_;  // the opening quote
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in text");
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      // A backslash as the last character leaves the loop and is reported as unterminated text.
      if (pos_ >= text_.size()) break;
      const char e = text_[pos_++];
      switch (e) {
        case '"': case '\\': case '/': out.push_back(e); break;
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'u': {
          if (pos_ + 4 > text_.size()) return Fail("short \\u escape");
          int code = 0;
          for (int i = 0; i < 4; ++i) {
            const int d = HexDigit(text_[pos_++]);
            if (d < 0) return Fail("bad \\u escape");
            code = code * 16 + d;
          }
          // The writer escapes single bytes only; a wider code is no trace of ours.
          if (code > 0xFF) return Fail("\\u escape beyond one byte");
          out.push_back(static_cast<char>(code));
          break;
        }
        default: return Fail("unknown escape");
      }
    }
    return Fail("unterminated text");
  }

  // Called on '['. Items are separated by commas and each is parsed one level deeper. A trailing
  // comma such as "[1,]" fails inside Value, because ']' is tried as a number.
  bool Array(JsonValue& out, int depth) {
    out.kind = JsonValue::Kind::Array;
    ++pos_;
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == ']') return ++pos_, true;
    while (true) {
      SkipSpace();
      JsonValue item;
      if (!Value(item, depth + 1)) return false;
      out.items.push_back(std::move(item));
      SkipSpace();
      if (pos_ >= text_.size()) return Fail("unterminated array");
      if (text_[pos_] == ']') return ++pos_, true;
      if (text_[pos_++] != ',') return Fail("expected ',' in array");
    }
  }

  // Keys and values are kept in two parallel vectors in input order, and a key is stored only
  // after its value has parsed. Duplicate keys are all kept.
  bool Object(JsonValue& out, int depth) {
    out.kind = JsonValue::Kind::Object;
    ++pos_;
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == '}') return ++pos_, true;
    while (true) {
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != '"') return Fail("expected a field name");
      std::string key;
      if (!String(key)) return false;
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_++] != ':') return Fail("expected ':'");
      SkipSpace();
      JsonValue value;
      if (!Value(value, depth + 1)) return false;
      out.keys.push_back(std::move(key));
      out.items.push_back(std::move(value));
      SkipSpace();
      if (pos_ >= text_.size()) return Fail("unterminated object");
      if (text_[pos_] == '}') return ++pos_, true;
      if (text_[pos_++] != ',') return Fail("expected ',' in object");
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// A linear search in input order, so the first of any duplicate keys wins. Any value that is not
// an object gives nullptr.
const JsonValue* JsonValue::Member(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  for (std::size_t i = 0; i < keys.size() && i < items.size(); ++i)
    if (keys[i] == key) return &items[i];
  return nullptr;
}

std::optional<JsonValue> ParseTraceLine(std::string_view line, std::string& error) {
  return Parser(line).Document(error);
}

std::optional<std::string> TextField(const JsonValue& event, std::string_view key) {
  const JsonValue* value = event.Member(key);
  if (value == nullptr || value->kind != JsonValue::Kind::String) return std::nullopt;
  return value->text;
}

std::optional<std::int64_t> NumberField(const JsonValue& event, std::string_view key) {
  const JsonValue* value = event.Member(key);
  if (value == nullptr || value->kind != JsonValue::Kind::Number) return std::nullopt;
  return value->number;
}

// Accepts either a number from 0 to 0xFFFFFFFF, or the text "0x"/"0X" followed by 1 to 8 hex
// digits as Event::Code writes: "0x9000" gives 36864. from_chars with base 16 takes no prefix, so
// parsing starts at the third character, and the check next != end rejects trailing characters.
std::optional<std::uint32_t> CodeField(const JsonValue& event, std::string_view key) {
  if (auto number = NumberField(event, key)) {
    if (*number < 0 || *number > 0xFFFFFFFFll) return std::nullopt;
    return static_cast<std::uint32_t>(*number);
  }
  auto text = TextField(event, key);
  if (!text || text->size() < 3 || text->size() > 10 || (*text)[0] != '0' || ((*text)[1] != 'x' && (*text)[1] != 'X'))
    return std::nullopt;
  std::uint32_t code = 0;
  const char* end = text->data() + text->size();
  const auto [next, ec] = std::from_chars(text->data() + 2, end, code, 16);
  if (ec != std::errc() || next != end) return std::nullopt;
  return code;
}

// Expects the hex pairs Event::Hex writes: "9000" gives {0x90, 0x00}, "" gives an empty vector,
// and an odd length or a non-hex pair gives nullopt.
std::optional<std::vector<std::uint8_t>> HexField(const JsonValue& event, std::string_view key) {
  auto text = TextField(event, key);
  if (!text || text->size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text->size() / 2);
  for (std::size_t i = 0; i < text->size(); i += 2) {
    std::uint8_t byte = 0;
    const auto [next, ec] = std::from_chars(text->data() + i, text->data() + i + 2, byte, 16);
    if (ec != std::errc() || next != text->data() + i + 2) return std::nullopt;
    bytes.push_back(byte);
  }
  return bytes;
}

// Splits on '\n', numbering lines from 1 and skipping empty ones, so a final newline is harmless.
// A trailing '\r' is taken as space by the parser. Each remaining line must be an object with a
// text "event" field, and the first error stops the read.
std::optional<std::vector<JsonValue>> ReadTrace(std::string_view text, std::string& error) {
  std::vector<JsonValue> events;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNumber;
    if (line.empty()) continue;
    std::string lineError;
    auto event = ParseTraceLine(line, lineError);
    if (!event || !TextField(*event, "event")) {
      error = "line " + std::to_string(lineNumber) + ": " + (event ? "no event name" : lineError);
      return std::nullopt;
    }
    // events.empty() singles out the first non-empty line, which must be the header with the
    // expected format name and exactly kFormatVersion.
    if (events.empty()) {
      const auto version = NumberField(*event, "version");
      // Comparing the optional with a literal is false when the field is missing or is not a text.
      if (TextField(*event, "format") != "voxa-trace" || !version) {
        error = "line 1: not a trace (no header line)";
        return std::nullopt;
      }
      if (*version != kFormatVersion) {
        error = "line 1: trace format version " + std::to_string(*version) + "; this program reads version " +
                std::to_string(kFormatVersion);
        return std::nullopt;
      }
    }
    events.push_back(std::move(*event));
  }
  // Input that is empty, or only blank lines, is an error rather than an empty list.
  if (events.empty()) {
    error = "empty trace";
    return std::nullopt;
  }
  return events;
}

}  // namespace platform::trace
