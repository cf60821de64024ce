// Version texts built from images, catalog entries and terminal data.
#include "package/version_texts.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "little_endian.h"

namespace {

// Bytes an entry must hold past the loader word's offset before that word is read.
constexpr int32_t kSuffixSize = 16;

// Output longer than 63 characters is cut to fit the 64-byte buffer; an encoding error gives an
// empty text.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
  char buffer[64];
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return length < 0 ? std::string() : std::string(buffer);
}

// A dotted version packs major, minor and patch into bits 16 to 23, 8 to 15 and 0 to 7, so
// 0x010203 is 1.2.3.
int Major(uint32_t dotted) { return static_cast<int>((dotted >> 16) & 0xFFu); }
int Minor(uint32_t dotted) { return static_cast<int>((dotted >> 8) & 0xFFu); }
int Patch(uint32_t dotted) { return static_cast<int>(dotted & 0xFFu); }
// The two bytes of a 16-bit BCD version: 0x0119 gives 0x01 and 0x19.
unsigned short HighByte(uint32_t bcd) { return static_cast<unsigned short>((bcd >> 8) & 0xFFu); }
unsigned short LowByte(uint32_t bcd) { return static_cast<unsigned short>(bcd & 0xFFu); }
// A BCD byte shown as the number its two digits spell (0x19 shows 19).
int BcdByteValue(unsigned short byte) { return (byte >> 4) * 10 + (byte & 0xF); }

// Returns the first entry in list order whose type matches exactly; entries without info or type
// are passed over.
const PackageEntry* FirstEntryOfType(const EntryNode* list, const char* type) {
  for (; list != nullptr; list = list->next) {
    const PackageEntry* entry = list->entry;
    if (entry != nullptr && entry->info != nullptr && entry->info->type != nullptr &&
        std::strcmp(entry->info->type, type) == 0)
      return entry;
  }
  return nullptr;
}

// The product text's dotted version after "V ", when it is well formed.
bool ReadDottedProductVersion(const char* productText, VersionTriple* triple) {
  // Takes the text after the first "V " up to a space, so "Unit V 1.2.3 x" gives "1.2.3". That
  // text must be shorter than 12 characters, all digits and dots, with exactly two dots and no
  // empty part before a dot. A trailing dot such as "1.2." passes here but fails the absent-patch
  // test below.
  if (productText == nullptr) return false;
  const char* start = std::strstr(productText, "V ");
  if (start == nullptr) return false;
  start += 2;
  std::size_t length = std::strcspn(start, " ");
  if (length == 0 || length >= 12) return false;
  int dots = 0;
  for (std::size_t i = 0; i < length; ++i) {
    char c = start[i];
    if (c == '.') {
      if (i == 0 || start[i - 1] == '.') return false;
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  if (dots != 2) return false;
  std::string token(start, length);
  *triple = ParseVersionText(token.c_str());
  return triple->major != VERSION_PART_ABSENT && triple->minor != VERSION_PART_ABSENT &&
         triple->patch != VERSION_PART_ABSENT;
}

// Either part alone stands as it is; both together are joined with " + ".
std::string Join(const std::string& firmwarePart, const std::string& loaderPart) {
  if (firmwarePart.empty()) return loaderPart;
  if (loaderPart.empty()) return firmwarePart;
  return firmwarePart + " + " + loaderPart;
}

// Header versions are dotted here: firmware 0x010203 gives "V 1.2.3 " with its trailing space
// kept. loaderOnlyEntry is set only when the loader version is set and the firmware version is 0.
void PpuEntryText(const ImageHeader& header, EntryVersionResult* result) {
  std::string firmwarePart;
  std::string loaderPart;
  result->packageBuildNumber = header.buildNumber;
  if (header.firmwareVersion != 0) {
    result->packageFirmwareText = header.firmwareText;
    result->packageFirmwareVersion = header.firmwareVersion;
    result->loaderOnlyEntry = false;
    uint32_t v = header.firmwareVersion;
    firmwarePart = Format("V %d.%d.%d ", Major(v), Minor(v), Patch(v));
  }
  if (header.loaderVersion != 0) {
    result->packageLoaderText = header.loaderText;
    result->packageLoaderVersion = header.loaderVersion;
    uint32_t v = header.loaderVersion;
    loaderPart = Format("Loader V %d.%d.%d ", Major(v), Minor(v), Patch(v));
    if (header.firmwareVersion == 0) result->loaderOnlyEntry = true;
  }
  result->text = Join(firmwarePart, loaderPart);
}

// Header versions are BCD here: 0x0119 gives "V 1.19 ". The firmware and loader texts come from
// the first matching entries of the list, not from this header.
void OlderEntryText(const ImageHeader& header, const EntryNode* entryList, EntryVersionResult* result) {
  result->packageFirmwareText = BuildPackageFirmwareText(entryList);
  result->packageLoaderText = BuildPackageLoaderText(entryList);
  std::string firmwarePart;
  std::string loaderPart;
  if (header.firmwareVersion != 0) {
    result->loaderOnlyEntry = false;
    firmwarePart = Format("V %d.%d ", BcdByteValue(HighByte(header.firmwareVersion)),
                          BcdByteValue(LowByte(header.firmwareVersion)));
  }
  if (header.loaderVersion != 0) {
    result->packageLoaderVersion = header.loaderVersion;
    loaderPart = Format("Loader V %d.%d ", BcdByteValue(HighByte(header.loaderVersion)),
                        BcdByteValue(LowByte(header.loaderVersion)));
    if (header.firmwareVersion == 0) result->loaderOnlyEntry = true;
  }
  result->text = Join(firmwarePart, loaderPart);
}

}  // namespace

// Each part is padded to three digits: 0x010203 gives "001.002.003".
std::string DottedVersionText(uint32_t dotted) {
  return Format("%.3d.%.3d.%.3d", Major(dotted), Minor(dotted), Patch(dotted));
}

// Bytes are printed in hex, so BCD digits show as they are: 0x0119 gives "001.019.---".
std::string BcdVersionText(uint32_t bcd) { return Format("%.3hx.%.3hx.---", HighByte(bcd), LowByte(bcd)); }

// 0x0119 gives "01.19".
std::string BcdLoaderText(uint32_t bcd) { return Format("%.2hx.%.2hx", HighByte(bcd), LowByte(bcd)); }

TerminalFirmwareText BuildTerminalFirmwareText(const char* productText, uint16_t terminalFirmwareBcd) {
  TerminalFirmwareText result;
  VersionTriple triple;
  // A well-formed dotted version in the product text wins over the BCD one.
  result.dottedTerminal = ReadDottedProductVersion(productText, &triple);
  result.terminalFirmwareText =
      result.dottedTerminal ? Format("%.3d.%.3d.%.3d", triple.major, triple.minor, triple.patch)
                            : BcdVersionText(terminalFirmwareBcd);
  return result;
}

std::optional<std::string> BuildPackageFirmwareText(const EntryNode* entryList) {
  const PackageEntry* entry = FirstEntryOfType(entryList, ENTRY_TYPE_FIRMWARE);
  // No firmware entry gives no text; an entry whose header cannot be read gives an empty text.
  if (entry == nullptr) return std::nullopt;
  uint32_t word = 0;
  if (ReadHeaderWord(entry->data, entry->size, &word) != 0) return std::string();
  if (HasPpuHeader(word)) {
    ImageHeader header;
    return ReadImageHeader(entry->data, entry->size, word, &header) == 0 ? header.firmwareText : std::string();
  }
  // Without a PPU header the word at 352 is read whatever the layout selector.
  constexpr int32_t kFirmwareWord = 352;
  // Both bytes of the little-endian word must lie inside the data.
  if (entry->size < kFirmwareWord + 2) return std::string();
  return BcdVersionText(le::Read16(entry->data + kFirmwareWord));
}

std::optional<std::string> BuildPackageLoaderText(const EntryNode* entryList) {
  const PackageEntry* entry = FirstEntryOfType(entryList, ENTRY_TYPE_BOOTLOADER);
  if (entry == nullptr) return std::nullopt;
  uint32_t loader = 0;
  uint32_t word = 0;
  if (ReadHeaderWord(entry->data, entry->size, &word) == 0) {
    uint32_t selector = LayoutSelector(word);
    // The offset depends on the layout selector; selector 0 needs more than 242 bytes of data. Any
    // other selector, a short entry or an unreadable header word leaves loader at 0, which is
    // shown as "00.00".
    int32_t offset = selector == 0 ? 226 : selector == 1 ? 354 : -1;
    if (offset >= 0 && entry->size > offset + kSuffixSize) loader = le::Read16(entry->data + offset);
  }
  return BcdLoaderText(loader);
}

EntryVersionResult EntryVersionText(const PackageEntry* entry, const EntryNode* entryList) {
  EntryVersionResult result;
  if (entry == nullptr) {
    result.code = UPG_E_GENERIC;
    return result;
  }
  uint32_t word = 0;
  ImageHeader header;
  // Any failure code from reading the header word or the header is returned with no text.
  result.code = ReadHeaderWord(entry->data, entry->size, &word);
  if (result.code == 0) result.code = ReadImageHeader(entry->data, entry->size, word, &header);
  if (result.code != 0) return result;
  if (HasPpuHeader(word)) PpuEntryText(header, &result);
  else OlderEntryText(header, entryList, &result);
  // When the header has neither version, the header's firmware text is used as the whole text.
  if (header.firmwareVersion == 0 && header.loaderVersion == 0) result.text = header.firmwareText;
  return result;
}

TerminalVersionResult TerminalVersionText(const char* productText, uint16_t terminalFirmwareBcd,
                                          uint16_t terminalLoaderBcd) {
  TerminalVersionResult result;
  result.firmware = BuildTerminalFirmwareText(productText, terminalFirmwareBcd);
  // The terminal firmware text is parsed again and printed shorter: the major part unpadded, then
  // minor and patch three digits wide when dotted, otherwise only a two-digit minor.
  VersionTriple triple = ParseVersionText(result.firmware.terminalFirmwareText.c_str());
  result.text = result.firmware.dottedTerminal ? Format("V%d.%03d.%03d", triple.major, triple.minor, triple.patch)
                                               : Format("V%d.%02d", triple.major, triple.minor);
  // A loader of 0x0119 appends " + Loader V1.19 "; a loader of 0 adds nothing.
  if (terminalLoaderBcd != 0)
    result.text += " + " + Format("Loader V%x.%.2hx ", static_cast<unsigned>(HighByte(terminalLoaderBcd)),
                                  LowByte(terminalLoaderBcd));
  return result;
}
