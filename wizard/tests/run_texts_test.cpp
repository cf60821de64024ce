// The run's texts built from numbers, in the three languages; the English
// ones are exactly the run monitor's texts.
#include <gtest/gtest.h>

#include "run_texts.h"
#include "text_format.h"

namespace wizard {
namespace {

// Each case fixes one language's texts for the same numbers, so changed wording or spacing fails
// only that case; English writes "100%" with no space in the done text, while German and French
// write "100 %".
TEST(RunTexts, ProgressAndVersionTextsFollowTheLanguage) {
  struct Case {
    Language language;
    const char* upload;
    const char* download;
    const char* manifestation;
    const char* done;
    const char* bcdLine;
    const char* dottedLoaderLine;
  };
  const Case cases[] = {
      {Language::English, "Upload: 4000 byte", "Download: 42 %", "Manifestation: 7 %", "Manifestation: 100%",
       "\n\n Firmware Version: V3.21 ", "\n\n Loader Version: V 1.1.0 "},
      {Language::German, "Sicherung: 4000 Byte", "Download: 42 %", "Installation: 7 %", "Installation: 100 %",
       "\n\n Firmware-Version: V3.21 ", "\n\n Loader-Version: V 1.1.0 "},
      {Language::French, "Sauvegarde : 4000 octets", "Téléchargement : 42 %", "Installation : 7 %",
       "Installation : 100 %", "\n\n Version du firmware : V3.21 ", "\n\n Version du loader : V 1.1.0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.language));
    EXPECT_EQ(UploadText(c.language, 4000), c.upload);
    EXPECT_EQ(DownloadText(c.language, 42), c.download);
    EXPECT_EQ(ManifestationText(c.language, 7), c.manifestation);
    EXPECT_EQ(ManifestationDoneText(c.language), c.done);
    // 0x0321 is read as BCD and shows as "V3.21"; with both flags false the prefix is the
    // firmware-version line.
    EXPECT_EQ(BcdText(VersionLinePrefix(c.language, false, false).c_str(), 0x0321), c.bcdLine);
    // 0x010100 shows one byte per dotted field, "V 1.1.0"; with both flags true the prefix is the
    // loader-version line.
    EXPECT_EQ(DottedText(VersionLinePrefix(c.language, true, true).c_str(), 0x010100), c.dottedLoaderLine);
  }
  // Offsets 0, 98 and 196 must map to English, German and French in that order.
  EXPECT_EQ(LanguageOfOffset(0), Language::English);
  EXPECT_EQ(LanguageOfOffset(98), Language::German);
  EXPECT_EQ(LanguageOfOffset(196), Language::French);
}

}  // namespace
}  // namespace wizard
