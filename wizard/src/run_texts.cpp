/*
 * Builds the localized texts a run shows from numbers: each is a fixed prefix from a
 * three-language table, joined with the number and a unit. LanguageOfOffset turns the string
 * table's language offset into the Language that picks the column.
 */
#include "run_texts.h"

#include "builtin_messages.h"

namespace wizard {

namespace {

// Each table row lists English, German and French, in that order, as its texts show; In(language)
// picks one of them.
constexpr LocalizedText kUpload = {"Upload: ", "Sicherung: ", "Sauvegarde : "};
constexpr LocalizedText kBytes = {" byte", " Byte", " octets"};
constexpr LocalizedText kDownload = {"Download: ", "Download: ", "Téléchargement : "};
constexpr LocalizedText kManifestation = {"Manifestation: ", "Installation: ", "Installation : "};
// A fixed text rather than ManifestationText(100), because the English one has no space before the
// percent sign, unlike the " %" that ManifestationText appends.
constexpr LocalizedText kManifestationDone = {"Manifestation: 100%", "Installation: 100 %", "Installation : 100 %"};
constexpr LocalizedText kFirmwareVersion = {"Firmware Version: V", "Firmware-Version: V", "Version du firmware : V"};
constexpr LocalizedText kLoaderVersion = {"Loader Version: V", "Loader-Version: V", "Version du loader : V"};

}  // namespace

// Only the exact offsets 98 and 196 select German or French; 0 and every other value fall back to
// English.
Language LanguageOfOffset(int languageOffset) {
  switch (languageOffset) {
    case 98: return Language::German;
    case 196: return Language::French;
    default: return Language::English;
  }
}

std::string UploadText(Language language, std::uint32_t bytes) {
  return kUpload.In(language) + std::to_string(bytes) + kBytes.In(language);
}

std::string DownloadText(Language language, std::uint32_t percent) {
  return kDownload.In(language) + std::to_string(percent) + " %";
}

std::string ManifestationText(Language language, int percent) {
  return kManifestation.In(language) + std::to_string(percent) + " %";
}

std::string ManifestationDoneText(Language language) { return kManifestationDone.In(language); }

std::string VersionLinePrefix(Language language, bool loader, bool dotted) {
  // Example: loader=true, dotted=true in English gives "\n\n Loader Version: V ". The extra space
  // parts a dotted version from the V, while a BCD version follows the V directly.
  std::string prefix = std::string("\n\n ") + (loader ? kLoaderVersion : kFirmwareVersion).In(language);
  return dotted ? prefix + " " : prefix;
}

}  // namespace wizard
