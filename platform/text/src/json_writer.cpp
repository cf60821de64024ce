/*
 * Writes the JSON text straight into text_ as calls arrive, with first_ holding one flag per open
 * object or array. Key puts the comma between siblings and the quoted member name; each Begin
 * pushes a flag, and the matching End pops it, so Begin and End calls must pair. Quote decodes by
 * NextCodePoint and escapes every character outside printable ASCII, so the output is ASCII.
 */
#include "platform/text/json_writer.h"

#include "platform/text/code_points.h"

namespace platform {

namespace {

// One UTF-16 code unit as \uXXXX.
void AppendEscape(std::string& out, char32_t unit) {
  constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xFu]);
}

}  // namespace

std::string JsonWriter::Quote(std::string_view value) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < value.size();) {
    const char32_t c = NextCodePoint(value, &pos);
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else if (c < 0x10000) {
          AppendEscape(out, c);
        } else {  // outside the basic plane: a surrogate pair
          // U+1F600 gives 0xF600 after the subtraction, then D83D from its top ten bits and DE00
          // from its low ten.
          AppendEscape(out, 0xD800 + ((c - 0x10000) >> 10));
          AppendEscape(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
  }
  return out + "\"";
}

void JsonWriter::Key(const char* key) {
  if (!first_.empty()) {
    // The first item in a container gets no comma; at the top level, with first_ empty, neither a
    // comma nor a flag change happens.
    if (!first_.back()) text_ += ',';
    first_.back() = false;
  }
  if (key != nullptr) text_ += Quote(key) + ':';
}

JsonWriter& JsonWriter::BeginObject(const char* key) {
  Key(key);
  text_ += '{';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  text_ += '}';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::BeginArray(const char* key) {
  Key(key);
  text_ += '[';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  text_ += ']';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::Field(const char* key, std::string_view value) {
  Key(key);
  text_ += Quote(value);
  return *this;
}

JsonWriter& JsonWriter::Field(const char* key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null(const char* key) {
  Key(key);
  text_ += "null";
  return *this;
}

}  // namespace platform
