/*
 * Re-encodes each character NextCodePoint reads as UTF-8, so a lone byte 0xE9 becomes U+00E9's two
 * bytes and control characters become '?'.
 */
#include "platform/text/printable_text.h"

#include "platform/text/code_points.h"

namespace platform {

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = NextCodePoint(text, &pos);
    AppendUtf8(out, IsControlCharacter(c) ? U'?' : c);
  }
  return out;
}

}  // namespace platform
