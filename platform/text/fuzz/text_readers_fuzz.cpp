// Texts from a device or a package are outside input: whatever their bytes,
// the JSON string is printable ASCII and the terminal text is UTF-8 without
// a control character.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/code_points.h"
#include "platform/text/json_writer.h"
#include "platform/text/printable_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string quoted = platform::JsonWriter::Quote(text);
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') __builtin_trap();
  for (const char ch : quoted) {
    if (ch < 0x20 || ch > 0x7E) __builtin_trap();
  }
  const std::string shown = platform::PrintableText(text);
  for (std::size_t pos = 0; pos < shown.size();) {
    const std::size_t at = pos;
    const char32_t c = platform::NextCodePoint(shown, &pos);
    // A byte read on its own above 0x7F would be one that is no UTF-8.
    if (platform::IsControlCharacter(c) || (pos == at + 1 && c >= 0x80)) __builtin_trap();
  }
  return 0;
}
