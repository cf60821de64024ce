/*
 * Derives a 16-bit language id for the system. GetSystemDefaultLangID tries the VOXA_LANGUAGE
 * variable, then the LANG= line of each system locale file in turn, and falls back to
 * kLangEnglishUs. LangIdFromSetting accepts either a number or a POSIX locale name; for a name it
 * packs the sublanguage from kRegions above bit 10 over the primary id from kLanguages.
 */
#include "platform/text/letter_case.h"
#include "platform/ui/system_language.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

struct Language {
  std::string_view code;
  std::uint16_t primary;
};

// Primary language identifiers of the languages a terminal user is likely to run.
constexpr Language kLanguages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07},
    {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C}, {"he", 0x0D}, {"hu", 0x0E},
    {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"nb", 0x14}, {"no", 0x14},
    {"pl", 0x15}, {"pt", 0x16}, {"rm", 0x17}, {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1A}, {"sk", 0x1B},
    {"sq", 0x1C}, {"sv", 0x1D}, {"th", 0x1E}, {"tr", 0x1F}, {"uk", 0x22}, {"sl", 0x24}, {"et", 0x25},
    {"lv", 0x26}, {"lt", 0x27}, {"lb", 0x6E}};

struct Region {
  std::uint16_t primary;
  std::string_view territory;
  std::uint16_t sublanguage;
};

// Regions whose sublanguage is not the first one.
constexpr Region kRegions[] = {
    {0x07, "CH", 2}, {0x07, "AT", 3}, {0x07, "LU", 4}, {0x07, "LI", 5},
    {0x0C, "BE", 2}, {0x0C, "CA", 3}, {0x0C, "CH", 4}, {0x0C, "LU", 5}, {0x0C, "MC", 6},
    {0x09, "GB", 2}, {0x09, "AU", 3}, {0x09, "CA", 4}, {0x09, "NZ", 5}, {0x09, "IE", 6},
    {0x10, "CH", 2}, {0x13, "BE", 2}, {0x16, "PT", 2}, {0x1D, "FI", 2}};

// Base 0 accepts hex with 0x, decimal, or octal with a leading 0. Trailing characters, zero and
// values above 0xFFFF give no id.
std::optional<std::uint16_t> NumericLangId(std::string_view setting) {
  std::string text(setting);
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (end == text.c_str() || *end != '\0' || value == 0 || value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::uint16_t> LangIdFromSetting(std::string_view setting) {
  setting = Trim(setting);
  if (setting.empty()) return std::nullopt;
  if (std::isdigit(static_cast<unsigned char>(setting.front()))) return NumericLangId(setting);
  // "C", "POSIX" and names such as "C.UTF-8" all map to English US.
  if (setting == "C" || setting == "POSIX" || setting.rfind("C.", 0) == 0) return kLangEnglishUs;
  // language[_TERRITORY][.codeset][@modifier]
  const std::size_t cut = setting.find_first_of(".@");
  std::string_view name = setting.substr(0, cut);
  const std::size_t underscore = name.find('_');
  const std::string language = ToLowerText(name.substr(0, underscore));
  // Only the language part is lowercased; the territory must match the table's case, so "de_ch"
  // gets sublanguage 1.
  const std::string_view territory = underscore == std::string_view::npos ? "" : name.substr(underscore + 1);
  for (const Language& l : kLanguages) {
    if (l.code != language) continue;
    // With no matching region the sublanguage stays 1, so "de_DE" gives (1 << 10) | 0x07 = 0x0407.
    std::uint16_t sub = 1;
    for (const Region& r : kRegions) {
      if (r.primary == l.primary && r.territory == territory) sub = r.sublanguage;
    }
    return static_cast<std::uint16_t>((sub << 10) | l.primary);
  }
  // An unknown language gives no id, and callers move on to their next source.
  return std::nullopt;
}

// The first LANG= line with a non-empty value wins. An "export " prefix and one pair of matching
// quotes are stripped, so export LANG="de_DE.UTF-8" gives de_DE.UTF-8.
std::optional<std::string> LangFromLocaleFileText(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = Trim(line);
    if (l.rfind("export ", 0) == 0) l = Trim(l.substr(7));
    if (l.rfind("LANG=", 0) != 0) continue;
    std::string_view value = Trim(l.substr(5));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

std::vector<std::string> SystemLocaleFiles() { return {"/etc/default/locale", "/etc/locale.conf"}; }

std::uint16_t GetSystemDefaultLangID() {
  if (const char* setting = std::getenv("VOXA_LANGUAGE")) {
    // A value that yields no id falls through to the locale files rather than to the default.
    if (auto id = LangIdFromSetting(setting)) return *id;
  }
  for (const std::string& path : SystemLocaleFiles()) {
    std::ifstream file(path);
    // A missing file is skipped; files are tried in the listed order, and the first that yields an
    // id wins.
    if (!file) continue;
    std::stringstream text;
    text << file.rdbuf();
    if (auto lang = LangFromLocaleFileText(text.str())) {
      if (auto id = LangIdFromSetting(*lang)) return *id;
    }
  }
  return kLangEnglishUs;
}

}  // namespace platform
