// The texts the run monitor builds from numbers (progress labels, the version
// line after a run), in the dialog's language like every other text. The
// English ones are the run monitor's long-standing texts.
#pragma once

#include <cstdint>
#include <string>

#include "language.h"

namespace wizard {

// The language whose string block starts at this offset (0, 98, 196).
Language LanguageOfOffset(int languageOffset);

std::string UploadText(Language language, std::uint32_t bytes);         // "Upload: 4000 byte"
std::string DownloadText(Language language, std::uint32_t percent);     // "Download: 42 %"
std::string ManifestationText(Language language, int percent);          // "Manifestation: 12 %"
std::string ManifestationDoneText(Language language);                   // "Manifestation: 100%"
// The start of the version line after a run, before the version itself:
// "\n\n Firmware Version: V" (BCD) or "\n\n Firmware Version: V " (dotted).
std::string VersionLinePrefix(Language language, bool loader, bool dotted);

}  // namespace wizard
