// The first step of a run: the terminal's fresh version answer taken into the
// values the later checks compare.
#include <cstdio>

#include "package/chain_checks.h"
#include "platform/text/letter_case.h"

namespace {

unsigned Byte(uint32_t value, int shift) { return (value >> shift) & 0xFFu; }

// The dotted value packs major, minor and patch in bits 16–23, 8–15 and 0–7. For example 0x031401
// prints "V 3.20.1".
std::string DottedLine(const char* label, uint32_t dotted) {
  char line[64];
  std::snprintf(line, sizeof line, "\n\n %s Version: V %u.%u.%u", label, Byte(dotted, 16), Byte(dotted, 8),
                Byte(dotted, 0));
  return line;
}

// Hexadecimal printing shows the BCD digits as they stand. For example 0x0320 prints "V3.20 ".
std::string BcdFirmwareLine(uint16_t bcd) {
  char line[64];
  std::snprintf(line, sizeof line, "\n\n Firmware Version: V%x.%.2x ", Byte(bcd, 8), Byte(bcd, 0));
  return line;
}

void ApplyDotted(const ReportedVersions& reported, ChainTerminal* terminal, std::string* versionLine) {
  // The build number is reset first, so a failed or skipped read leaves 0, and SameBuild then
  // cannot match.
  terminal->terminalBuildNumber = 0;
  uint32_t build = 0;
  if (reported.firmwareVersion != 0 && ReadBuildNumber(terminal->manufacturerData.c_str(), &build) == 0)
    terminal->terminalBuildNumber = build;
  // The line prefers the stored firmware version and falls back to the loader version. With both 0
  // it stays empty.
  if (terminal->terminalFirmwareDotted != 0)
    *versionLine = DottedLine("Firmware", terminal->terminalFirmwareDotted);
  else if (terminal->terminalLoaderDotted != 0)
    *versionLine = DottedLine("Loader", terminal->terminalLoaderDotted);
}

uint32_t ApplyBcd(const ReportedVersions& reported, ChainTerminal* terminal, std::string* versionLine) {
  // A reported firmware version of 0 keeps the previous BCD value. The loader value is always
  // overwritten, truncated to 16 bits.
  if (reported.firmwareVersion != 0) terminal->terminalFirmwareBcd = static_cast<uint16_t>(reported.firmwareVersion);
  terminal->terminalLoaderBcd = static_cast<uint16_t>(reported.loaderVersion);
  // A non-BCD firmware value such as 0x031A fails the step with an empty line, after it was
  // already stored. A non-BCD loader value is only zeroed.
  if (!IsBcd(terminal->terminalFirmwareBcd)) return UPG_E_GENERIC;
  if (!IsBcd(terminal->terminalLoaderBcd)) terminal->terminalLoaderBcd = 0;
  *versionLine = BcdFirmwareLine(terminal->terminalFirmwareBcd);
  return 0;
}


}  // namespace

uint32_t ApplyTerminalVersions(const ReportedVersions& reported, ChainTerminal* terminal,
                               std::string* versionLine) {
  if (terminal == nullptr || versionLine == nullptr) return UPG_E_GENERIC;
  versionLine->clear();
  // A device type of 0 leaves the stored code unchanged. An odd code is rounded down, so 521
  // becomes 520.
  if (reported.deviceType != 0) {
    // The partner brand's code is the model's code plus one.
    int32_t code = reported.deviceType;
    if ((code & 1) != 0) code -= 1;
    terminal->deviceTypeCode = code;
  }
  if (terminal->dottedTerminal) {
    ApplyDotted(reported, terminal, versionLine);
    return 0;
  }
  return ApplyBcd(reported, terminal, versionLine);
}

// The match ignores letter case and looks for the wanted id anywhere inside a listed one, so
// "ab12" matches "XAB12Y". An empty device id matches whenever the list holds any id.
bool DeviceIdListed(const std::vector<std::string>& listedIds, const char* deviceId) {
  if (deviceId == nullptr) return false;
  std::string wanted = platform::ToUpperText(deviceId);
  for (const std::string& id : listedIds)
    if (platform::ToUpperText(id.c_str()).find(wanted) != std::string::npos) return true;
  return false;
}
