// What the trace tests share: a fresh folder per test and the lines of a trace.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/trace/trace.h"
#include "platform/trace/trace_reader.h"

namespace platform::trace::test {

class TraceFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("trace_" + std::to_string(std::random_device{}()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    Stop();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }
  // The trace takes UTF-8 paths on every system.
  std::string PathText(const std::string& name) const {
    const std::u8string text = Path(name).u8string();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
  }

  static std::string Read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // Every line parsed; a line that does not parse fails the test.
  static std::vector<JsonValue> Events(const std::filesystem::path& path) {
    std::string error;
    auto events = ReadTrace(Read(path), error);
    EXPECT_TRUE(events.has_value()) << error;
    return events.value_or(std::vector<JsonValue>{});
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace platform::trace::test
