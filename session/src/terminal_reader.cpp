// The terminal reader: the device list, a terminal's kind and versions, and
// every fix-up the library's answers need, in one place.
#include "session/terminal_reader.h"

#include <cstring>

#include "package/image_versions.h"
#include "package/version_texts.h"
#include "platform/text/letter_case.h"
#include "session/dotted_name.h"
#include "session/version_format.h"

namespace session {

namespace {

bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// "%d.%d.%d" of the three bytes of a dotted version, after prefix.
std::string Bytes3(const char* prefix, std::uint32_t v) { return DottedText(prefix, v, ""); }

}  // namespace

const char* AttachmentName(Attachment attachment) {
  switch (attachment) {
    case Attachment::Network: return "network";
    case Attachment::ComPort: return "com";
    case Attachment::Driver: break;
  }
  return "driver";
}

Attachment TerminalReading::attachment() const {
  // The query names the CT-API terminal number it read through; a terminal
  // under the vendor driver has none (0).
  if (terminalNumber == NETWORK_TERMINAL_NUMBER) return Attachment::Network;
  // 0 and 0xFFFF both count as the driver; any other number that is not the network one, say 3, is
  // a COM port.
  if (terminalNumber != 0 && terminalNumber != 0xFFFF) return Attachment::ComPort;
  return Attachment::Driver;
}

// Copies at most 16 characters into a zeroed 17-byte array, so the result always ends in NUL: a
// 20-character id keeps only its first 16.
std::array<char, 17> DeviceIdBuffer(std::string_view deviceId) {
  std::array<char, 17> buffer{};
  deviceId.substr(0, 16).copy(buffer.data(), 16);
  return buffer;
}

// Case-insensitive, so a listed "00A1B2C3D4E5F601" contains a searched "00a1b2c3d4e5f601".
bool DeviceIdMatches(std::string_view listedId, std::string_view deviceId) {
  return platform::ToUpperText(listedId).find(platform::ToUpperText(deviceId)) != std::string::npos;
}

// Returns 1 when "zorvel", in any letter case, starts at an offset from 17 to 128, else 0; strnlen
// caps the length at 129, and a match starting before offset 17 is ignored.
int FindPartnerBrand(const char* manufacturerData) {
  if (manufacturerData == nullptr) return 0;
  const std::size_t length = strnlen(manufacturerData, 129);
  for (std::size_t offset = 17; offset <= 128 && offset < length; ++offset) {
    const char ch = manufacturerData[offset];
    // With fewer than six characters left the word cannot fit, so skipping here keeps the copy
    // below inside the measured length.
    if ((ch != 'Z' && ch != 'z') || length - offset < 6) continue;
    char word[7] = {};
    for (std::size_t i = 0; i < 6; ++i) {
      word[i] = platform::ToLowerChar(manufacturerData[offset + i]);
    }
    if (std::strcmp(word, "zorvel") == 0) return 1;
  }
  return 0;
}

// Calls the library first with null buffers to learn both sizes, then with buffers; a missing
// export or any nonzero code yields an empty list. Names pair with ids by position.
std::vector<ListedTerminal> TerminalReader::List() const {
  std::vector<ListedTerminal> terminals;
  if (exports_.listDevices == nullptr) return terminals;
  std::uint32_t namesSize = 0;
  std::uint32_t idsSize = 0;
  if (exports_.listDevices(nullptr, &namesSize, nullptr, &idsSize) != 0) return terminals;
  // One spare NUL after each list keeps the walk inside the buffers even when
  // the library fills them to the last byte.
  std::vector<char> names(namesSize + 2u, '\0');
  std::vector<char> ids(idsSize + 2u, '\0');
  if (exports_.listDevices(names.data(), &namesSize, ids.data(), &idsSize) != 0) return terminals;

  const char* name = names.data();
  // Leaving out the spare byte, a name pointer that reaches this end means the names ran out, and
  // any later id gets an empty product.
  const char* namesEnd = names.data() + names.size() - 1;
  for (const char* id = ids.data(); *id != '\0'; id += std::strlen(id) + 1) {
    ListedTerminal terminal{name < namesEnd ? name : "", id, false};
    const std::string upper = platform::ToUpperText(terminal.product);
    // DFU in the product without a dotted "V " version marks a terminal waiting in its loader.
    terminal.waitsInLoader = Contains(upper, "DFU") && !Contains(upper, "V ");
    terminals.push_back(std::move(terminal));
    if (name < namesEnd) name += std::strlen(name) + 1;
  }
  return terminals;
}

// Returns the first match in list order; an empty id is refused, as it would match every entry.
std::optional<ListedTerminal> TerminalReader::Find(std::string_view deviceId) const {
  if (deviceId.empty()) return std::nullopt;
  for (ListedTerminal& terminal : List()) {
    if (DeviceIdMatches(terminal.deviceId, deviceId)) return std::move(terminal);
  }
  return std::nullopt;
}

// Loader terminals go first, then names with a "V " version, read from the name itself, and
// otherwise a library query for BCD versions; the result says whether versions were read.
bool TerminalReader::Read(const ListedTerminal& terminal, TerminalReading* values) const {
  values->deviceId = terminal.deviceId.substr(0, 16);
  values->product = terminal.product;
  const std::string name = platform::ToUpperText(terminal.product);
  values->waitsInLoader = terminal.waitsInLoader;
  if (terminal.waitsInLoader) return ReadLoaderTerminal(name, values);
  return Contains(name, "V ") ? ReadDottedTerminal(name, values) : ReadBcdTerminal(values);
}

bool TerminalReader::ReadDottedTerminal(const std::string& name, TerminalReading* t) const {
  t->dottedTerminal = true;
  t->terminalFirmwareDotted = 0;
  t->terminalLoaderDotted = 0;
  t->terminalFirmwareText.clear();
  t->terminalLoaderText.clear();

  // Seeded with the current brand, type and DFU flag and copied back before the check, so what
  // ReadDottedName leaves there stands even when it fails.
  DottedName read{t->partnerBrand, t->deviceTypeCode, t->terminalInDfuMode};
  const bool known = ReadDottedName(name.c_str(), &read);
  t->partnerBrand = read.partnerBrand;
  t->deviceTypeCode = read.deviceTypeCode;
  t->terminalInDfuMode = read.dfuMode;
  if (!known) return false;
  t->terminalFirmwareDotted = read.firmware;
  t->terminalLoaderDotted = read.loader;
  t->terminalFirmwareText = DottedVersionText(t->terminalFirmwareDotted);
  t->terminalLoaderText = DottedVersionText(t->terminalLoaderDotted);
  // Firmware 0x030501 and loader 0x010004 give "V 3.5.1 + Loader V 1.0.4".
  t->versionRow = Bytes3("V ", t->terminalFirmwareDotted) + " + " + Bytes3("Loader V ", t->terminalLoaderDotted);
  return true;
}

bool TerminalReader::ReadLoaderTerminal(const std::string& name, TerminalReading* t) const {
  // The loader reports no versions. Its model is what the library makes of
  // it, as for the same terminal in application mode; the maker is read from
  // its name, as it has no manufacturer data to search.
  t->dottedTerminal = false;
  t->terminalInDfuMode = true;
  t->terminalFirmwareDotted = 0;
  t->terminalLoaderDotted = 0;
  t->terminalFirmwareBcd = 0;
  t->terminalLoaderBcd = 0;
  t->terminalBuildNumber = 0;
  t->terminalFirmwareText.clear();
  t->terminalLoaderText.clear();
  t->versionRow.clear();
  const VersionAnswer answer = Query(t);
  // The model is kept only on a zero result code, else it becomes 0; the method succeeds whatever
  // the query answered.
  t->deviceTypeCode = answer.code == 0 ? answer.deviceType : 0;
  t->partnerBrand = Contains(name, "DEZRV") || FindPartnerBrand(t->manufacturerData.data()) != 0;
  return true;
}

bool TerminalReader::ReadBcdTerminal(TerminalReading* t) const {
  t->terminalInDfuMode = false;
  t->dottedTerminal = false;
  // The library leaves outputs a source does not name untouched: clear what
  // an earlier selection left, so another terminal's model and brand never carry over.
  const VersionAnswer answer = Query(t);
  // Type and versions are taken before the result check, so a failed query still overwrites them;
  // only each version's low 16 bits are kept.
  t->deviceTypeCode = answer.deviceType;
  t->terminalFirmwareBcd = static_cast<std::uint16_t>(answer.firmware & 0xFFFF);
  t->terminalLoaderBcd = static_cast<std::uint16_t>(answer.loader & 0xFFFF);
  t->partnerBrand = FindPartnerBrand(t->manufacturerData.data()) != 0;
  if (answer.code != 0) return false;

  const TerminalVersionResult text =
      TerminalVersionText(t->product.c_str(), t->terminalFirmwareBcd, t->terminalLoaderBcd);
  t->dottedTerminal = text.firmware.dottedTerminal;
  t->terminalFirmwareText = text.firmware.terminalFirmwareText;
  t->versionRow = text.text;
  // A firmware that is not valid BCD fails the read, while a bad loader is only zeroed.
  if (!IsBcd(t->terminalFirmwareBcd)) return false;
  if (!IsBcd(t->terminalLoaderBcd)) t->terminalLoaderBcd = 0;
  return true;
}

VersionAnswer TerminalReader::Query(TerminalReading* t) const {
  VersionAnswer answer;
  // Without the export the code stays 0xFFFFFFFF, which the readers above take as a failure.
  answer.code = 0xFFFFFFFFu;
  t->manufacturerData.fill('\0');
  if (exports_.getVersions != nullptr) {
    const std::array<char, 17> id = DeviceIdBuffer(t->deviceId);
    answer.code = exports_.getVersions(id.data(), 16, &answer.firmware, &answer.loader, &answer.deviceType,
                                       &t->terminalNumber, t->manufacturerData.data());
  }
  // Forcing the last byte to NUL keeps the manufacturer data a bounded string whatever the library
  // wrote.
  t->manufacturerData.back() = '\0';
  t->queryResult = answer.code;
  return answer;
}

VersionAnswer TerminalReader::QueryAfterRun(TerminalReading* t) const {
  VersionAnswer answer = Query(t);
  // Only an answer with a BCD version is reconsidered: if the listed name carries a dotted
  // version, the answer is rebuilt from it with the dotted flag, and the brand goes into the
  // type's low bit, so type 530 with the brand becomes 531.
  if (!answer.HasVersion() || answer.Dotted()) return answer;
  const std::optional<ListedTerminal> listed = Find(t->deviceId);
  if (!listed) return answer;
  const std::string name = platform::ToUpperText(listed->product);
  DottedName read;
  if (!Contains(name, "V ") || !ReadDottedName(name.c_str(), &read)) return answer;
  answer.firmware = read.firmware | DOTTED_VERSION_FLAG;
  answer.loader = read.loader | DOTTED_VERSION_FLAG;
  answer.deviceType = read.deviceTypeCode + (read.partnerBrand ? 1 : 0);
  return answer;
}

// A zero device type leaves the stored type and brand alone; a dotted answer's type is split by
// its low bit, so 531 gives type 530 with the brand.
bool TerminalReader::TakeAnswerAfterRun(const VersionAnswer& answer, TerminalReading* t) const {
  if (!answer.HasVersion()) return false;
  if (answer.Dotted()) {
    t->dottedTerminal = true;
    t->terminalFirmwareDotted = answer.firmware & DOTTED_VERSION_MASK;
    t->terminalLoaderDotted = answer.loader & DOTTED_VERSION_MASK;
    t->terminalFirmwareText = DottedVersionText(t->terminalFirmwareDotted);
    t->terminalLoaderText = DottedVersionText(t->terminalLoaderDotted);
    if (answer.deviceType != 0) {
      t->partnerBrand = (answer.deviceType & 1) != 0;
      t->deviceTypeCode = answer.deviceType - (answer.deviceType & 1);
    }
    return true;
  }
  t->dottedTerminal = false;
  t->terminalFirmwareBcd = static_cast<std::uint16_t>(answer.firmware);
  t->terminalLoaderBcd = static_cast<std::uint16_t>(answer.loader);
  t->terminalFirmwareText = BuildTerminalFirmwareText(t->product.c_str(), t->terminalFirmwareBcd).terminalFirmwareText;
  if (answer.deviceType != 0) t->deviceTypeCode = answer.deviceType;
  return true;
}

// The output is zeroed first, so it reads 0 after any failure; a missing export returns
// UPG_E_HOST.
std::uint32_t TerminalReader::Attributes(std::string_view deviceId, std::uint32_t* attributes) const {
  *attributes = 0;
  if (exports_.getAttributes == nullptr) return UPG_E_HOST;
  const std::array<char, 17> id = DeviceIdBuffer(deviceId);
  return exports_.getAttributes(id.data(), 16, attributes);
}

}  // namespace session
