/*
 * Checks how a system language identifier selects the wizard's language and message block, and
 * that the built-in message boxes carry per-language titles, texts, buttons and icons.
 * LanguageOffsetOf turns an identifier into an offset, and LanguageOf turns it into a Language.
 * WindowCaption, IntroBox, WelcomeBox, PreparationBox and AbortBox then build their strings from
 * that Language. Identifiers outside the German and French groups fall back to English wording and
 * offset 0.
 */
#include <gtest/gtest.h>

#include "builtin_messages.h"
#include "language.h"

namespace wizard {
namespace {

TEST(Language, SystemLanguageIdentifiersChooseTheBlock) {
  // Identifiers that share their low byte share an offset: 0x0407, 0x0807 and 0x0C07 all give 98,
  // the three ending in 0C give 196, and every other case, zero included, gives 0.
  const std::pair<std::uint16_t, int> cases[] = {
      {0x0407, 98}, {0x0807, 98}, {0x0C07, 98}, {0x040C, 196}, {0x080C, 196},
      {0x0C0C, 196}, {0x0409, 0}, {0x0410, 0}, {0x0411, 0}, {0x0000, 0}};
  // Streaming the identifier in hex names the failing case in the assertion message.
  for (const auto& [langId, offset] : cases) EXPECT_EQ(LanguageOffsetOf(langId), offset) << std::hex << langId;
}

TEST(Language, CaptionFollowsTheLanguage) {
  EXPECT_EQ(WindowCaption(LanguageOf(0x0C07)), "VOXA 530 M Firmware-Upgrade Installationsassistent");
  EXPECT_EQ(WindowCaption(LanguageOf(0x080C)),
            "Assistant de mise à jour firmware pour lecteurs de carte VOXA eHealth");
  // 0x0411 falls in neither block, so the caption is the English one.
  EXPECT_EQ(WindowCaption(LanguageOf(0x0411)), "VOXA Firmware Upgrade Wizard");
}

TEST(BuiltinMessages, StartBoxesHaveTheirTitlesStylesAndFixedWording) {
  auto intro = IntroBox(Language::English);
  EXPECT_EQ(intro.title, "VOXA smartcard terminal firmware upgrade tool");
  // rfind from position 0 returning 0 means the text begins with the title, a blank line and the
  // opening sentence.
  EXPECT_EQ(intro.text.rfind(intro.title + "\n\nThis is the Keldor firmware upgrade-tool", 0), 0u);
  EXPECT_NE(intro.text.find("\n\n•  Activate the desktop-mode in the terminal\n\n•  Ensure that the drivers"),
            std::string::npos);
  EXPECT_EQ(intro.buttons, platform::ui::MessageButtons::OkCancel);
  EXPECT_EQ(intro.icon, platform::ui::MessageIcon::Question);
  EXPECT_TRUE(intro.systemModal);
  EXPECT_EQ(IntroBox(Language::German).title, "VOXA 530 M Firmware-Upgrade Installationsassistent");
  EXPECT_EQ(IntroBox(Language::French).title, "Outil de mise à jour de lecteurs de cartes VOXA");
  EXPECT_EQ(WelcomeBox(Language::German).title, "Willkommen zum Firmware-Upgrade Installationsassistent");
  EXPECT_EQ(WelcomeBox(Language::French).title, "Bienvenue dans l'assistant de mise à jour firmware");
  EXPECT_EQ(PreparationBox(Language::English).text,
            "Please prepare the terminal for the upgrade procedure\n\nStep 1:\nPlease make sure that the VOXA "
            "terminal is in the desktop mode and connect it with the USB-cable to this computer.\n\nStep 2:\n"
            "Please select the detected device in the next step.");
  EXPECT_EQ(PreparationBox(Language::German).title, "Vorbereitung des VOXA Kartenterminals für den Upgrade-Prozess.");
  EXPECT_EQ(PreparationBox(Language::French).buttons, platform::ui::MessageButtons::Ok);
}

TEST(BuiltinMessages, AbortBoxNamesTheConfiguredServiceContact) {
  // Even with an empty contact the English text keeps its fixed prefix up to the hotline wording.
  auto neutral = AbortBox(Language::English, "");
  EXPECT_EQ(neutral.title, "Firmware upgrade aborted");
  EXPECT_EQ(neutral.text.rfind("Firmware upgrade aborted\n\nPlease contact the service hotline ", 0), 0u);
  EXPECT_EQ(AbortBox(Language::German, "").title, "Abbruch der Installation");
  EXPECT_EQ(AbortBox(Language::French, "").title, "Mise à jour du firmware annulée");
  const std::string contact = "+49 30 000000, https://service.example";
  // In each language a non-empty contact must appear verbatim somewhere in the text.
  for (Language l : {Language::English, Language::German, Language::French}) {
    EXPECT_NE(AbortBox(l, contact).text.find(contact), std::string::npos);
  }
}

}  // namespace
}  // namespace wizard
