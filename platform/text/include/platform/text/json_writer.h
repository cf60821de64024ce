// One JSON document written as it is built: objects, arrays and values with
// the commas and escapes in their place. The document is plain ASCII: every
// character outside printable ASCII is written as \uXXXX, texts read by the
// rule of code_points.h, so that it is valid UTF-8 whatever bytes a device
// put into a text, and no control character reaches a reader's terminal.
// The one JSON writer of the tree.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class JsonWriter {
 public:
  // key: the member's name inside an object; null for an array's item or the document itself.
  JsonWriter& BeginObject(const char* key = nullptr);
  JsonWriter& EndObject();
  JsonWriter& BeginArray(const char* key = nullptr);
  JsonWriter& EndArray();
  JsonWriter& Field(const char* key, std::string_view value);
  JsonWriter& Field(const char* key, const std::string& value) { return Field(key, std::string_view(value)); }
  JsonWriter& Field(const char* key, const char* value) { return Field(key, std::string_view(value)); }
  JsonWriter& Field(const char* key, bool value);
  template <std::integral T>
  JsonWriter& Field(const char* key, T value) {
    Key(key);
    text_ += std::to_string(value);
    return *this;
  }
  JsonWriter& Null(const char* key);
  const std::string& Text() const { return text_; }

  // A JSON string literal of the text, quotes included.
  static std::string Quote(std::string_view value);

 private:
  void Key(const char* key);
  std::string text_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
};

}  // namespace platform
