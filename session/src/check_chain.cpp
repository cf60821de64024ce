/*
 * Bridges the session's TerminalReading to the package check chain before a transfer. Each entry
 * point copies the reading into a ChainTerminal, lets the chain functions work on that copy, and
 * copies back through TakeChainTerminal only the fields the chain updates. ReadChainVersions fills
 * versions from the terminal's query. CheckPackageFits checks a package without touching the
 * reading. CheckAndStart runs the full or the loader-only checks and, when they pass, hands the
 * current entry to the library's startUpgrade.
 */
#include "session/check_chain.h"

#include <cstring>

namespace session {

ChainTerminal ChainTerminalOf(const TerminalReading& t) {
  ChainTerminal c;
  c.productText = t.product;
  c.dottedTerminal = t.dottedTerminal;
  c.terminalInDfuMode = t.terminalInDfuMode;
  c.partnerBrand = t.partnerBrand;
  c.deviceTypeCode = t.deviceTypeCode;
  c.terminalFirmwareDotted = t.terminalFirmwareDotted;
  c.terminalLoaderDotted = t.terminalLoaderDotted;
  c.terminalFirmwareText = t.terminalFirmwareText;
  c.terminalFirmwareBcd = t.terminalFirmwareBcd;
  c.terminalLoaderBcd = t.terminalLoaderBcd;
  // Takes at most 129 characters of the 130-byte buffer, stopping at the first NUL, so an
  // unterminated buffer is still bounded.
  c.manufacturerData.assign(t.manufacturerData.data(), strnlen(t.manufacturerData.data(), 129));
  c.terminalBuildNumber = t.terminalBuildNumber;
  return c;
}

// Only the model code, firmware text, the two BCD versions and the build number come back; the
// reading's dotted versions and brand stay as they were.
void TakeChainTerminal(const ChainTerminal& c, TerminalReading* t) {
  t->deviceTypeCode = c.deviceTypeCode;
  t->terminalFirmwareText = c.terminalFirmwareText;
  t->terminalFirmwareBcd = c.terminalFirmwareBcd;
  t->terminalLoaderBcd = c.terminalLoaderBcd;
  t->terminalBuildNumber = c.terminalBuildNumber;
}

namespace {

// The checks for a terminal waiting in its loader: its loader names no
// versions, so the supported-version and loader-mode checks cannot judge
// it; the image format and the product are checked as for any terminal, and
// only a Firmware entry is sent.
std::uint32_t RunRecoveryChecks(PackageRecord* package, const PackageEntry* entry, ChainTerminal* terminal,
                                ChainPackage* values, LoaderState* loader, EntryNode** node) {
  // node and loader are cleared before any check, so a failing check leaves no entry chosen and a
  // default loader state.
  if (package == nullptr || loader == nullptr || node == nullptr) return UPG_E_GENERIC;
  *node = nullptr;
  *loader = LoaderState{};
  if (std::uint32_t code = CheckCatalogVersion(package->catalog, package->entryList, &values->packageFirmwareText,
                                               &values->packageBuildNumber);
      code != 0)
    return code;
  if (std::uint32_t code = CheckProduct(terminal->partnerBrand, terminal->dottedTerminal,
                                        terminal->manufacturerData.c_str(), package->catalog, &terminal->deviceTypeCode);
      code != 0)
    return code;
  // The result of SelectEntry is the result of the whole recovery chain; it may also update the
  // run count in values.
  return SelectEntry(entry, false, package, &values->packageRunCount, node);
}

}  // namespace

// Returns UPG_E_HOST when the library has no version export, the query's code when the query
// fails, and UPG_E_GENERIC when the answer cannot be applied. Apart from what Query itself writes,
// the reading changes only on success.
std::uint32_t ReadChainVersions(const TerminalReader& reader, TerminalReading* terminal, std::string* versionLine) {
  if (reader.exports().getVersions == nullptr) return UPG_E_HOST;
  // Cleared first, so every early return, the loader case included, leaves an empty line.
  versionLine->clear();
  if (terminal->waitsInLoader) return 0;  // the loader reports no version to read
  const VersionAnswer answer = reader.Query(terminal);
  if (answer.code != 0) return answer.code;
  ReportedVersions reported;
  reported.firmwareVersion = answer.firmware;
  reported.loaderVersion = answer.loader;
  reported.deviceType = answer.deviceType;
  ChainTerminal chainTerminal = ChainTerminalOf(*terminal);
  if (ApplyTerminalVersions(reported, &chainTerminal, versionLine) != 0) return UPG_E_GENERIC;
  TakeChainTerminal(chainTerminal, terminal);
  return 0;
}

// The chain's package values and terminal fields are written back before the result is examined,
// so a failed check still leaves what it read in the session and in the reading.
std::uint32_t CheckAndStart(const DeviceExports& exports, PackageSession* package, PackageEntry* entry,
                            TerminalReading* terminal, LoaderState* loader, const std::string& backupPath,
                            EntryNode** node) {
  ChainTerminal chainTerminal = ChainTerminalOf(*terminal);
  ChainPackage values;
  values.packageFirmwareVersion = package->values.packageFirmwareVersion;
  values.packageRunCount = package->packageRunCount;
  PackageRecord* record = package->MutableRecord();
  const std::uint32_t code = terminal->waitsInLoader
                                 ? RunRecoveryChecks(record, entry, &chainTerminal, &values, loader, node)
                                 : RunChainChecks(record, entry, &chainTerminal, &values, loader, node);
  package->values.packageFirmwareText = values.packageFirmwareText;
  package->values.packageBuildNumber = values.packageBuildNumber;
  package->packageRunCount = values.packageRunCount;
  TakeChainTerminal(chainTerminal, terminal);
  if (code != 0) return code;

  if (exports.startUpgrade == nullptr) return UPG_E_HOST;
  const std::array<char, 17> id = DeviceIdBuffer(terminal->deviceId);
  // The id goes as a NUL-padded 16-byte buffer, and an empty backup path is passed as null. The
  // library's code is the return value.
  return exports.startUpgrade(id.data(), 16, package->currentEntry, backupPath.empty() ? nullptr : backupPath.c_str());
}

// deviceType is a local copy, so CheckProduct's model update never reaches the caller's reading;
// the version check then uses that code on a copy of the terminal.
std::uint32_t CheckPackageFits(PackageSession* package, const TerminalReading& terminal, LoaderState* loader) {
  const PackageRecord* record = package->Record();
  if (record == nullptr) return UPG_E_GENERIC;
  std::string firmwareText;
  std::uint32_t buildNumber = 0;
  std::uint32_t code = CheckCatalogVersion(record->catalog, record->entryList, &firmwareText, &buildNumber);
  if (code != 0) return code;
  std::int32_t deviceType = terminal.deviceTypeCode;
  code = CheckProduct(terminal.partnerBrand, terminal.dottedTerminal, terminal.manufacturerData.data(),
                      record->catalog, &deviceType);
  if (code != 0) return code;
  if (terminal.waitsInLoader) return 0;  // no versions to hold against the package
  ChainTerminal chainTerminal = ChainTerminalOf(terminal);
  chainTerminal.deviceTypeCode = deviceType;
  return CheckSupportedVersions(record->catalog, &chainTerminal, loader);
}

}  // namespace session
