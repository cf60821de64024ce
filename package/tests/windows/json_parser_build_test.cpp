// json-parser as the Windows build makes it from its Debian source package
// (scripts/test-windows.sh): its sizes kept in size_t, strict aliasing off.
// The package catalog is read with it, so its build is checked here on the
// shapes a catalog has.
#include <gtest/gtest.h>
#include <json.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

struct ValueFree {
  void operator()(json_value* value) const { json_value_free(value); }
};
using Document = std::unique_ptr<json_value, ValueFree>;

Document Parse(const std::string& text) { return Document(json_parse(text.data(), text.size())); }

const json_value* Member(const json_value& object, const char* name) {
  for (const json_object_entry& member : object.u.object) {
    if (std::strcmp(member.name, name) == 0) return member.value;
  }
  return nullptr;
}

TEST(JsonParserBuild, ReadsACatalogsShapes) {
  Document catalog = Parse(R"({"Catalog version": "2.0", "DFU files have PPU header": true,
      "Terminal information": {"Terminal type": "530", "Firmware supported versions": [{"Version": "3.19.0"}]},
      "File list": [{"File name": "fw", "Type": "Firmware"}, {"File name": "loader", "Type": "Bootloader"}],
      "Size": 9007199254740993})");
  ASSERT_TRUE(catalog);
  ASSERT_EQ(catalog->type, json_object);
  const json_value* version = Member(*catalog, "Catalog version");
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version->u.string.ptr, "2.0");
  EXPECT_EQ(Member(*catalog, "DFU files have PPU header")->u.boolean, 1);
  const json_value* files = Member(*catalog, "File list");
  ASSERT_EQ(files->type, json_array);
  ASSERT_EQ(files->u.array.length, 2u);
  EXPECT_STREQ(Member(*files->u.array.values[1], "Type")->u.string.ptr, "Bootloader");
  const json_value* size = Member(*catalog, "Size");
  ASSERT_EQ(size->type, json_integer);
  EXPECT_EQ(size->u.integer, 9007199254740993LL);  // 64-bit integers, where long has 32 bits
}

// Object members are laid out in one block whose size the parser keeps in
// its own variables: many long names fill it without a byte lost.
TEST(JsonParserBuild, ManyMembersKeepTheirNamesAndValues) {
  std::string text = "{";
  for (int i = 0; i < 2000; ++i) {
    if (i > 0) text += ",";
    text += "\"member number " + std::to_string(i) + std::string(40, 'x') + "\": " + std::to_string(i);
  }
  text += "}";
  Document document = Parse(text);
  ASSERT_TRUE(document);
  ASSERT_EQ(document->u.object.length, 2000u);
  for (unsigned i = 0; i < 2000; i += 199) {
    const json_object_entry& member = document->u.object.values[i];
    EXPECT_EQ(std::string(member.name), "member number " + std::to_string(i) + std::string(40, 'x'));
    EXPECT_EQ(member.value->u.integer, static_cast<json_int_t>(i));
  }
}

TEST(JsonParserBuild, RefusesWhatIsNotJson) {
  for (const char* text : {"", "{", "{\"a\": }", "[1, 2", "{\"a\": 1} trailing"}) {
    EXPECT_FALSE(Parse(text)) << text;
  }
}

}  // namespace
