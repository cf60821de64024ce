/*
 * Checks that the text and single-character case functions change only ASCII A-Z and a-z, byte by
 * byte. Neighbouring punctuation, bytes above 0x7F and an embedded NUL all stay as they are.
 */
#include "platform/text/letter_case.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CaseRow {
  std::string text;
  std::string upper;
  std::string lower;
};

// The tests run in the "C" locale.
TEST(LetterCaseTest, FoldsTextsByteByByte) {
  // The rows hold the characters just outside both letter ranges, and bytes above 0x7F that are
  // letters in Latin-1.
  const CaseRow rows[] = {
      {"", "", ""},
      {"vid_0780&PID_1300", "VID_0780&PID_1300", "vid_0780&pid_1300"},
      {"Backup.PPU", "BACKUP.PPU", "backup.ppu"},
      {"@[`{", "@[`{", "@[`{"},  // the neighbours of A-Z and a-z
      {"\xC4\xE4\xDF\xFF", "\xC4\xE4\xDF\xFF", "\xC4\xE4\xDF\xFF"},
      {std::string("a\0B", 3), std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const CaseRow& row : rows) {
    EXPECT_EQ(platform::ToUpperText(row.text), row.upper) << row.text;
    EXPECT_EQ(platform::ToLowerText(row.text), row.lower) << row.text;
  }
}

TEST(LetterCaseTest, ChangesOnlyLettersOfEveryByteValue) {
  // Every byte value is tried. The case of a letter differs by 32: 'a' (97) less 32 is 'A' (65).
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool upper = b >= 'A' && b <= 'Z', lower = b >= 'a' && b <= 'z';
    EXPECT_EQ(platform::ToUpperChar(c), lower ? static_cast<char>(b - 32) : c) << b;
    EXPECT_EQ(platform::ToLowerChar(c), upper ? static_cast<char>(b + 32) : c) << b;
  }
}

}  // namespace
