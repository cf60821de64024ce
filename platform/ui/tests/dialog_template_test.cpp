/*
 * Checks the text form of dialog templates: a DIALOG line whose first number is the id, followed
 * by CONTROL lines and END. Malformed text must fail with a message. Also checks the splitting of
 * '|'-separated file filters.
 */
#include <gtest/gtest.h>

#include "platform/ui/dialog_template.h"
#include "platform/ui/window.h"

namespace platform::ui {
namespace {

TEST(DialogTemplateText, ParsesDialogsAndControls) {
  // Covers an escaped quote in the caption, a CRLF line end, style flags joined by '|', '-' for no
  // style, and a \n escape in control text.
  const char* text =
      "# comment\n"
      "DIALOG 91 191 95 \"MS Sans Serif\" 8 \"Info \\\"Tool\\\"\"\n"
      "  CONTROL 1 PUSHBUTTON 134 74 50 14 DEFAULT \"OK\"\r\n"
      "  CONTROL 1038 BITMAP 7 7 177 24 CENTER|REALSIZE \"\"\n"
      "  CONTROL 1017 STATIC 20 184 179 51 - \"a\\nb\"\n"
      "END\n";
  std::string error;
  auto dialogs = ParseDialogTemplates(text, &error);
  ASSERT_TRUE(dialogs) << error;
  ASSERT_EQ(dialogs->size(), 1u);
  const DialogTemplate& d = dialogs->front();
  EXPECT_EQ(d.id, 91);
  EXPECT_EQ(d.caption, "Info \"Tool\"");
  EXPECT_EQ(d.fontName, "MS Sans Serif");
  ASSERT_EQ(d.controls.size(), 3u);
  EXPECT_EQ(d.controls[1].style, kStyleCenter | kStyleRealSize);
  EXPECT_EQ(d.controls[2].text, "a\nb");
  EXPECT_EQ(d.Find(1038)->kind, ControlKind::Bitmap);
  EXPECT_EQ(d.Find(5), nullptr);
}

TEST(DialogTemplateText, RejectsMalformedText) {
  // Each entry fails for one reason; the ones without a note have an unknown style word, a token
  // after the caption, an END outside any dialog, and an unknown keyword.
  const char* bad[] = {
      "CONTROL 1 PUSHBUTTON 1 1 1 1 - \"x\"\n",                             // outside a dialog
      "DIALOG 1 2 3 \"f\" 8 \"c\"\n",                                        // no END
      "DIALOG 1 2 3 \"f\" 8 \"c\"\nCONTROL 1 KNOB 1 1 1 1 - \"x\"\nEND\n",   // unknown kind
      "DIALOG 1 2 3 \"f\" 8 \"c\"\nCONTROL 1 STATIC 1 1 1 1 SHINY \"x\"\nEND\n",
      "DIALOG 1 2 3 \"f\" 8 \"c\"\nCONTROL 1 STATIC 1 1 1 1 - \"x\nEND\n",   // open quote
      "DIALOG 1 2 3 \"f\" 8 \"c\\q\"\nEND\n",                                // bad escape
      "DIALOG 1 2 3 \"f\" 8 \"c\" extra\nEND\n",
      "END\n",
      "WINDOW 1\n",
  };
  for (const char* text : bad) {
    std::string error;
    EXPECT_FALSE(ParseDialogTemplates(text, &error)) << text;
    // Every failure must also set an error message.
    EXPECT_FALSE(error.empty());
  }
}

TEST(FileFilter, SplitsPairsUpToTheDoubleBar) {
  // Description and pattern alternate up to the double bar; the description keeps its trailing
  // space, and an empty filter gives no pairs.
  auto pairs = SplitFilter("PPU Files (*.ppu) |*.ppu|All Files (*.*) |*.*||");
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"PPU Files (*.ppu) ", "*.ppu"}));
  EXPECT_EQ(pairs[1].second, "*.*");
  EXPECT_TRUE(SplitFilter("").empty());
}

}  // namespace
}  // namespace platform::ui
