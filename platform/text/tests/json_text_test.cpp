// Texts written for a reader: JSON strings that are valid UTF-8 whatever the
// bytes, and terminal text without control characters.
#include <gtest/gtest.h>

#include <string>

#include "platform/text/code_points.h"
#include "platform/text/json_writer.h"
#include "platform/text/printable_text.h"

namespace {

// Whether every byte sequence of the text is well-formed UTF-8.
bool ValidUtf8(const std::string& text) {
  // NextCodePoint moves pos past one sequence. A byte at or above 0x80 that it steps over alone
  // and hands back as its own value is counted as a sequence that did not decode, so the text is
  // not well-formed. A good multi-byte sequence moves pos by two or more.
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const char32_t c = platform::NextCodePoint(text, &pos);
    if (pos == at + 1 && static_cast<unsigned char>(text[at]) >= 0x80 && c == static_cast<unsigned char>(text[at]))
      return false;
  }
  return true;
}

TEST(JsonQuote, EscapesEveryByteAReaderCouldTripOver) {
  struct Case {
    const char* what;
    std::string text;
    std::string quoted;
  } cases[] = {
      {"plain", "VOXA 530", "\"VOXA 530\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"short escapes", "\n\r\t", "\"\\n\\r\\t\""},
      {"ESC of a device string", "X\x1b[2JY", "\"X\\u001b[2JY\""},
      {"DEL", "\x7f", "\"\\u007f\""},
      {"narrowed device byte", "Caf\xe9", "\"Caf\\u00e9\""},
      {"UTF-8 letter of our own texts", "Station\xc3\xa4r", "\"Station\\u00e4r\""},
      {"C1 control in UTF-8", "\xc2\x9b", "\"\\u009b\""},
      {"lone continuation byte", "\x80", "\"\\u0080\""},
      {"truncated sequence", "\xe2\x82", "\"\\u00e2\\u0082\""},
      {"overlong slash", "\xc0\xaf", "\"\\u00c0\\u00af\""},
      {"encoded surrogate", "\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
      {"three-byte sequence", "\xe2\x82\xac", "\"\\u20ac\""},
      {"outside the basic plane", "\xf0\x9f\x98\x80", "\"\\ud83d\\ude00\""},
      {"NUL inside", std::string("a\0b", 3), "\"a\\u0000b\""},
  };
  for (const Case& c : cases) {
    const std::string quoted = platform::JsonWriter::Quote(c.text);
    EXPECT_EQ(quoted, c.quoted) << c.what;
    // char may be signed, so a raw byte at or above 0x80 is negative and fails the check as well.
    // Every character of the quoted text must be printable ASCII.
    for (const char ch : quoted) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << c.what;
  }
}

// A null key writes an array item with no name. The 64-bit count is above 32 bits to show it is
// written whole.
TEST(JsonWriter, PutsCommasBetweenMembersAndItems) {
  platform::JsonWriter json;
  json.BeginObject()
      .Field("name", "desk")
      .Field("count", 3)
      .Field("big", std::uint64_t{4294967296})
      .Field("ok", true)
      .Null("none")
      .BeginArray("list")
      .Field(nullptr, "a")
      .Field(nullptr, "b")
      .BeginObject()
      .EndObject()
      .EndArray()
      .EndObject();
  EXPECT_EQ(json.Text(), R"({"name":"desk","count":3,"big":4294967296,"ok":true,"none":null,"list":["a","b",{}]})");
}

// Controls become '?'. That covers C0, and C1 both as a raw byte and in UTF-8. A byte that is not
// UTF-8 is taken as the code point of its value: 0xE9 comes out as C3 A9. Taken that way, 0x9B is
// the C1 control CSI and becomes '?'.
TEST(PrintableText, ReplacesControlsAndWritesUtf8) {
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain", "VOXA 530 V.03.20", "VOXA 530 V.03.20"},
      {"ESC sequence", "A\x1b[31mB", "A?[31mB"},
      {"line break and tab", "a\nb\tc\r", "a?b?c?"},
      {"narrowed device byte", "Caf\xe9", "Caf\xc3\xa9"},
      {"UTF-8 kept", "Station\xc3\xa4r", "Station\xc3\xa4r"},
      {"C1 CSI as a byte", "x\x9b" "2J", "x?2J"},
      {"C1 CSI in UTF-8", "x\xc2\x9b" "2J", "x?2J"},
  };
  for (const Case& c : cases) {
    const std::string shown = platform::PrintableText(c.text);
    EXPECT_EQ(shown, c.shown) << c.what;
    // Whatever bytes come in, the shown text must be well-formed UTF-8.
    EXPECT_TRUE(ValidUtf8(shown)) << c.what;
  }
}

}  // namespace
