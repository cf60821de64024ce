// Pure decisions of the pre-upgrade checks over the package and the
// terminal's values; the wizard shows their results.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/chain_codes.h"
#include "package/image_versions.h"
#include "package/package.h"

// 0 or UPG_E_PRODUCT. A partner-brand terminal never matches; a BCD-version
// terminal whose manufacturer data carries the series '5' at offset 10 and a
// blank at offset 11 counts as model 520 (*deviceTypeCode is updated). The
// catalog's "Terminal type" is read as decimal, 0x hexadecimal or 0 octal; a
// catalog without one does not match.
uint32_t CheckProduct(bool partnerBrand, bool dottedTerminal, const char* manufacturerData,
                      const CatalogRecord* catalog, int32_t* deviceTypeCode);

// The catalog version against the first Firmware image: 0 (and
// *packageFirmwareText set) for catalog version 2 with a PPU header image;
// UPG_E_FORMAT for version 2 without, version 1 with one, or an image this
// reader cannot read; otherwise UPG_E_CATALOG_VERSION. *packageBuildNumber
// is set from a PPU header.
uint32_t CheckCatalogVersion(const CatalogRecord* catalog, const EntryNode* entryList,
                             std::string* packageFirmwareText, uint32_t* packageBuildNumber);

// ---- The terminal as the checks see it -------------------------------------

// The selected terminal's values. The device page fills them when a terminal
// is chosen; ApplyTerminalVersions updates them at the start of every run and
// the version check after a run updates the dotted versions.
struct ChainTerminal {
  std::string productText;  // the device list's product information of the row
  bool dottedTerminal = false;
  bool terminalInDfuMode = false;
  bool partnerBrand = false;
  int32_t deviceTypeCode = 0;
  uint32_t terminalFirmwareDotted = 0;  // from the product text; 0 when unknown
  uint32_t terminalLoaderDotted = 0;
  std::string terminalFirmwareText;
  uint16_t terminalFirmwareBcd = 0;
  uint16_t terminalLoaderBcd = 0;
  std::string manufacturerData;  // as the last version query left it
  uint32_t terminalBuildNumber = 0;  // 0 when unknown
};

// What GetwBCDDeviceFWVersion returned for the terminal; the caller sets all
// three to 0 before the call, so an output the query did not write stays 0.
struct ReportedVersions {
  uint32_t firmwareVersion = 0;
  uint32_t loaderVersion = 0;
  int32_t deviceType = 0;
};

// Takes the terminal's fresh answer into its values: a reported device type
// replaces the code, made even (the partner brand's code names the same
// model); a dotted terminal's build number is read from the manufacturer data
// (0 when it cannot be read, so an earlier terminal's number never counts);
// a BCD terminal's versions replace the BCD values, an invalid loader becoming
// 0. Returns 0, or UPG_E_GENERIC when a BCD terminal's firmware is not BCD.
// *versionLine is the line the status text shows ("\n\n Firmware Version:
// ..."), empty when there is none.
uint32_t ApplyTerminalVersions(const ReportedVersions& reported, ChainTerminal* terminal,
                               std::string* versionLine);

// Whether the chosen device id occurs in one of the device list's id texts,
// ignoring letter case; the chain ends with UPG_E_REMOVED when it does not.
bool DeviceIdListed(const std::vector<std::string>& listedIds, const char* deviceId);

// ---- Supported versions -----------------------------------------------------

// The loader decision of one run. loaderUpdateNeeded lives from one run's
// version check to the next; the run monitor reads it after a transfer.
struct LoaderState {
  bool loaderSupported = false;
  bool loaderUpdateNeeded = false;
};

// The terminal's loader and firmware as triples, the way the catalog's
// version texts are read (9999 for an absent part). A BCD terminal's values
// read as decimal digits (0x0105 is 1, 5) without a patch. The firmware
// triple of a BCD terminal comes from its rebuilt terminalFirmwareText, which
// is updated; a dotted terminal without a known firmware version stands in
// with its loader.
VersionTriple TerminalLoaderTriple(const ChainTerminal& terminal);
VersionTriple TerminalFirmwareTriple(ChainTerminal* terminal);

// The terminal's loader against "Bootloader supported versions" and its
// firmware against "Firmware supported versions". Sets *loader afresh (an
// earlier run's or terminal's result never counts): loaderUpdateNeeded is
// the loader not being listed. 0 when the firmware is listed, else
// UPG_E_VERSION; UPG_E_GENERIC for a missing argument.
uint32_t CheckSupportedVersions(const CatalogRecord* catalog, ChainTerminal* terminal, LoaderState* loader);

// ---- Entry selection and loader mode ---------------------------------------

// A Firmware entry is always needed; the others only while the loader must
// be replaced.
bool EntryNeeded(const PackageEntry* entry, bool loaderUpdateNeeded);

// 0 when the entry is needed. Otherwise passes over the entries from the
// package's cursor that are not Firmware, taking one run off
// *packageRunCount for each, and at the first Firmware node sets *node and
// moves the cursor to it: UPG_R_FIRMWARE_NEXT (the run page then runs the
// chain on that entry). UPG_E_NO_DOWNLOAD when no Firmware entry follows;
// UPG_E_GENERIC for a missing argument.
uint32_t SelectEntry(const PackageEntry* entry, bool loaderUpdateNeeded, PackageRecord* package,
                     int32_t* packageRunCount, EntryNode** node);

// The terminal already runs the package's firmware build: a dotted terminal
// whose build number equals that of the package's first Firmware image, with
// both numbers and the package's firmware version known.
bool SameBuild(const ChainTerminal& terminal, uint32_t packageBuildNumber, uint32_t packageFirmwareVersion);

// A terminal in DFU mode can only take the package when its loader is listed;
// the same build needs no new loader (loaderUpdateNeeded is cleared) and
// passes. 0, UPG_E_LOADER_MODE, or UPG_E_GENERIC for a missing argument.
uint32_t CheckLoaderMode(const ChainTerminal& terminal, uint32_t packageBuildNumber,
                         uint32_t packageFirmwareVersion, LoaderState* loader);

// ---- Steps 2 to 6 together ---------------------------------------------------

// The package values the checks read and set.
struct ChainPackage {
  std::string packageFirmwareText;      // set by the catalog version check
  uint32_t packageBuildNumber = 0;      // set by the catalog version check
  uint32_t packageFirmwareVersion = 0;  // the run page's value of the cursor entry
  int32_t packageRunCount = 0;          // runs left; the entry selection lowers it
};

// Catalog version and image format, product, supported versions, entry
// selection and loader mode for the entry under the cursor, in this order;
// the first nonzero result ends the checks and is returned (*node is set for
// UPG_R_FIRMWARE_NEXT, else null). 0 means the transfer can start.
uint32_t RunChainChecks(PackageRecord* package, const PackageEntry* entry, ChainTerminal* terminal,
                        ChainPackage* values, LoaderState* loader, EntryNode** node);
