// The reader of traces: what it accepts and, line by line, what it refuses.
#include "trace_test_support.h"

namespace platform::trace::test {
namespace {

// The header that every trace must begin with; ReadTrace refuses any other format version.
constexpr char kHeader[] = R"({"us":0,"event":"trace","format":"voxa-trace","version":1})";

TEST(TraceReader, ReadsTheWritersSubset) {
  std::string error;
  auto line = ParseTraceLine(
      R"({"us":12,"event":"list","interfaces":[{"path":"a\\b","hardwareId":"\u00e9"}],"ok":true,"none":null,"n":-3})",
      error);
  ASSERT_TRUE(line.has_value()) << error;
  EXPECT_EQ(NumberField(*line, "us"), 12);
  EXPECT_EQ(NumberField(*line, "n"), -3);
  const JsonValue* list = line->Member("interfaces");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->items.size(), 1u);
  EXPECT_EQ(TextField(list->items[0], "path"), "a\\b");
  EXPECT_EQ(TextField(list->items[0], "hardwareId"), "\xe9");
  EXPECT_EQ(line->Member("ok")->boolean, true);
}

TEST(TraceReader, RefusesBrokenLines) {
  const char* broken[] = {
      "",
      "[1,2]",
      R"({"event":"x")",
      R"({"event":"x",})",
      R"({"event":"x","n":1.5})",
      R"({"event":"x","n":1e3})",
      R"({"event":"x","t":"\u0100"})",
      R"({"event":"x","t":"\q"})",
      R"({"event":"x","t":"ab)",
      "{\"event\":\"x\",\"t\":\"a\x01\"}",
      R"({"event":"x","n":99999999999999999999})",
      R"({"event":"x"} trailing)",
      R"({"a":[[[[[[[[[[[[1]]]]]]]]]]]]})",
      R"({"event":tru})",
  };
  for (const char* line : broken) {
    std::string error;
    EXPECT_FALSE(ParseTraceLine(line, error).has_value()) << line;
    EXPECT_FALSE(error.empty()) << line;
  }
}

TEST(TraceReader, FieldsOfTheWrongKindAreMissing) {
  std::string error;
  // CodeField takes a 0x-prefixed hex string or a plain number. 0x12345678901 has eleven hex
  // digits, wider than 32 bits, so it is missing.
  auto line = ParseTraceLine(R"({"event":"x","code":"0x31245E","plain":17,"bad":"0x12345678901","hex":"0a0","odd":"zz"})", error);
  ASSERT_TRUE(line.has_value()) << error;
  EXPECT_EQ(CodeField(*line, "code"), 0x31245Eu);
  EXPECT_EQ(CodeField(*line, "plain"), 17u);
  EXPECT_FALSE(CodeField(*line, "bad").has_value());
  // HexField needs an even number of hex digits, so three digits or non-hex letters give nothing.
  EXPECT_FALSE(HexField(*line, "hex").has_value());
  EXPECT_FALSE(HexField(*line, "odd").has_value());
  // The typed getters do not convert: a number is not text, and a code string is not a number.
  EXPECT_FALSE(TextField(*line, "plain").has_value());
  EXPECT_FALSE(NumberField(*line, "code").has_value());
}

TEST(TraceReader, NeedsTheHeaderOfItsVersion) {
  struct Case {
    std::string text;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {std::string(kHeader) + "\n{\"us\":1,\"event\":\"x\"}\n", ""},
      {"{\"us\":1,\"event\":\"x\"}\n", "line 1: not a trace (no header line)"},
      {R"({"us":0,"event":"trace","format":"voxa-trace","version":2})",
       "line 1: trace format version 2; this program reads version 1"},
      {std::string(kHeader) + "\n{\"us\":1}\n", "line 2: no event name"},
      {std::string(kHeader) + "\n\n{\"us\":1,\"event\":\"x\"\n", "line 3: unterminated object at column 20"},
      {"", "empty trace"},
  };
  for (const auto& c : cases) {
    std::string error;
    const bool read = ReadTrace(c.text, error).has_value();
    EXPECT_EQ(read, std::string(c.error).empty()) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace platform::trace::test
