// One JSON document written as it is built: objects, arrays and values with
// the commas and escapes in their place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

class JsonWriter {
 public:
  JsonWriter& BeginObject(const char* key = nullptr);
  JsonWriter& EndObject();
  JsonWriter& BeginArray(const char* key = nullptr);
  JsonWriter& EndArray();
  JsonWriter& Field(const char* key, const std::string& value);
  JsonWriter& Field(const char* key, const char* value) { return Field(key, std::string(value)); }
  JsonWriter& Field(const char* key, bool value);
  JsonWriter& Field(const char* key, std::int64_t value);
  JsonWriter& Field(const char* key, std::uint32_t value) { return Field(key, static_cast<std::int64_t>(value)); }
  JsonWriter& Field(const char* key, int value) { return Field(key, static_cast<std::int64_t>(value)); }
  JsonWriter& Null(const char* key);
  const std::string& Text() const { return text_; }

  static std::string Quote(const std::string& value);

 private:
  void Key(const char* key);
  std::string text_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
};

}  // namespace cli
