/*
 * Exercises reading the configuration file and splitting its text into names. The fixture gives
 * each test its own directory under the system temp directory, named after the random seed and the
 * test name. Write puts the given bytes into PXTUpgrade.ini there and returns its path.
 * ReadConfigFile is expected to accept up to 255 bytes, to leave its output untouched on every
 * failure, and to drop control bytes. ParseConfiguredNames is expected to lower-case names, skip
 * empty ones between dots, stop at six names and leave an empty slot after the last one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config_file.h"

namespace wizard {
namespace {

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("wizard_config_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& bytes) {
    const auto path = dir_ / "PXTUpgrade.ini";
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  std::filesystem::path dir_;
};

TEST_F(ConfigFile, SizeLimits) {
  std::string text;
  EXPECT_EQ(ReadConfigFile(Write(std::string(255, 'a')).c_str(), text), 0u);
  EXPECT_EQ(text.size(), 255u);
  text = "kept";
  EXPECT_EQ(ReadConfigFile(Write(std::string(256, 'a')).c_str(), text), 1006u);
  EXPECT_EQ(ReadConfigFile(Write("").c_str(), text), 1006u);
  EXPECT_EQ(text, "kept");  // written only on success
  EXPECT_EQ(ReadConfigFile(nullptr, text), 1006u);
  EXPECT_EQ(ReadConfigFile((dir_ / "missing.ini").c_str(), text), 2u);
  EXPECT_EQ(ReadConfigFile(dir_.c_str(), text), 5u);
}

TEST_F(ConfigFile, ControlCharactersAreDroppedAnywhere) {
  std::string text;
  // The explicit length of 10 keeps the bytes after the embedded NUL. Only bytes below 0x20 go, so
  // 0x7F and 0xE9 stay.
  ASSERT_EQ(ReadConfigFile(Write(std::string("A\tB\0C\r\n\x1f\x7f\xe9", 10)).c_str(), text), 0u);
  EXPECT_EQ(text, "ABC\x7f\xe9");
}

TEST(ConfiguredNames, WalkTheDottedList) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"ABC", {"abc"}},
      {"..x..y", {"x", "y"}},
      {"a.b.c.d.e.f.g", {"a", "b", "c", "d", "e", "f"}},
      {"....", {}},
      {"", {}},
      {"Fw_3.20.", {"fw_3", "20"}},
  };
  for (const Case& c : cases) {
    ConfiguredNames names;
    // Filling every slot with a marker shows that the parse itself clears the slot after the last
    // name.
    names.fill("stale");
    const std::size_t count = ParseConfiguredNames(c.text, names);
    ASSERT_EQ(count, c.names.size()) << c.text;
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(names[i], c.names[i]) << c.text;
    EXPECT_EQ(names[count], "") << "the slot after the last name ends the list";
  }
}

}  // namespace
}  // namespace wizard
