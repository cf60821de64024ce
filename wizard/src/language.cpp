/*
 * Maps a system language identifier to one of three display languages, and gives each language its
 * string-id offset, window caption and two-letter code.
 */
#include "language.h"

namespace wizard {

Language LanguageOf(std::uint16_t langId) {
  // Only the low 10 bits count: 0x0407 and 0x0807 both give 0x07, which is German.
  switch (langId & 0x3FF) {
    case 0x07: return Language::German;
    case 0x0C: return Language::French;
    default: return Language::English;
  }
}

int LanguageOffsetOf(std::uint16_t langId) {
  switch (LanguageOf(langId)) {
    case Language::German: return 98;
    case Language::French: return 196;
    case Language::English: break;
  }
  return 0;
}

std::string WindowCaption(Language language) {
  switch (language) {
    case Language::German: return "VOXA 530 M Firmware-Upgrade Installationsassistent";
    case Language::French: return "Assistant de mise à jour firmware pour lecteurs de carte VOXA eHealth";
    case Language::English: break;
  }
  return "VOXA Firmware Upgrade Wizard";
}

std::string LanguageCode(Language language) {
  switch (language) {
    case Language::German: return "de";
    case Language::French: return "fr";
    case Language::English: break;
  }
  return "en";
}

}  // namespace wizard
