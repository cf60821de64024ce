// The version texts the wizard shows, as functions of their inputs. The
// wizard copies the returned values into its own members.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "package/image_versions.h"

struct TerminalFirmwareText {
  bool dottedTerminal = false;
  std::string terminalFirmwareText;
};
// From the device list's product text ("... V 3.20.1 ...") or, when it holds
// no valid dotted version, from the terminal's BCD firmware version.
TerminalFirmwareText BuildTerminalFirmwareText(const char* productText, uint16_t terminalFirmwareBcd);

// Text of the first Firmware entry; nullopt when there is none, empty when
// its image is too short to hold the version.
std::optional<std::string> BuildPackageFirmwareText(const EntryNode* entryList);
// Text of the first Bootloader entry; nullopt when there is none.
std::optional<std::string> BuildPackageLoaderText(const EntryNode* entryList);

// The run page's text of one entry and the package values it sets on the way.
struct EntryVersionResult {
  uint32_t code = 0;  // 0, or ReadHeaderWord/ReadImageHeader's failure
  std::string text;
  std::optional<std::string> packageFirmwareText;
  std::optional<uint32_t> packageFirmwareVersion;
  std::optional<std::string> packageLoaderText;
  std::optional<uint32_t> packageLoaderVersion;
  std::optional<uint32_t> packageBuildNumber;
  std::optional<bool> loaderOnlyEntry;
};
EntryVersionResult EntryVersionText(const PackageEntry* entry, const EntryNode* entryList);

struct TerminalVersionResult {
  TerminalFirmwareText firmware;
  std::string text;
};
TerminalVersionResult TerminalVersionText(const char* productText, uint16_t terminalFirmwareBcd,
                                          uint16_t terminalLoaderBcd);

// The three version formats of the image texts.
std::string DottedVersionText(uint32_t dotted);  // "%.3d.%.3d.%.3d"
std::string BcdVersionText(uint32_t bcd);        // "%.3hx.%.3hx.---"
std::string BcdLoaderText(uint32_t bcd);         // "%.2hx.%.2hx"
