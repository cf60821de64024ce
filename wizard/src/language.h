// The display language: one rule for every text of the wizard. The primary
// language (low 10 bits of the system's default language identifier) 7 gives
// German, 0xC French, anything else English.
#pragma once

#include <cstdint>
#include <string>

namespace wizard {

enum class Language { English, German, French };

Language LanguageOf(std::uint16_t langId);
// 0 English, 98 German, 196 French: added to every English string id.
int LanguageOffsetOf(std::uint16_t langId);
std::string WindowCaption(Language language);
// "en", "de" or "fr".
std::string LanguageCode(Language language);

}  // namespace wizard
