// Writing one flat JSON object by hand: the simulator's reports are small and
// need no document model.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sim {

inline std::string JsonQuote(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          // 8-bit texts are Latin-1 here: each byte is one code point.
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

class JsonObjectWriter {
 public:
  void Text(const char* name, const std::string& value) { Field(name, JsonQuote(value)); }
  void Number(const char* name, std::uint64_t value) { Field(name, std::to_string(value)); }
  void TextArray(const char* name, const std::vector<std::string>& values) {
    std::string list = "[";
    for (std::size_t i = 0; i < values.size(); ++i) list += (i ? "," : "") + JsonQuote(values[i]);
    Field(name, list + "]");
  }
  std::string Finish() const { return "{" + body_ + "}"; }

 private:
  void Field(const char* name, const std::string& value) {
    if (!body_.empty()) body_ += ",";
    body_ += JsonQuote(name) + ":" + value;
  }
  std::string body_;
};

std::string Sha256Hex(const std::vector<std::uint8_t>& data);

}  // namespace sim
