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
  c.manufacturerData.assign(t.manufacturerData.data(), strnlen(t.manufacturerData.data(), 129));
  c.terminalBuildNumber = t.terminalBuildNumber;
  return c;
}

void TakeChainTerminal(const ChainTerminal& c, TerminalReading* t) {
  t->deviceTypeCode = c.deviceTypeCode;
  t->terminalFirmwareText = c.terminalFirmwareText;
  t->terminalFirmwareBcd = c.terminalFirmwareBcd;
  t->terminalLoaderBcd = c.terminalLoaderBcd;
  t->terminalBuildNumber = c.terminalBuildNumber;
}

std::uint32_t ReadChainVersions(const TerminalReader& reader, TerminalReading* terminal, std::string* versionLine) {
  if (reader.exports().getVersions == nullptr) return UPG_E_HOST;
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

std::uint32_t CheckAndStart(const DeviceExports& exports, PackageSession* package, PackageEntry* entry,
                            TerminalReading* terminal, LoaderState* loader, const std::string& backupPath,
                            EntryNode** node) {
  ChainTerminal chainTerminal = ChainTerminalOf(*terminal);
  ChainPackage values;
  values.packageFirmwareVersion = package->values.packageFirmwareVersion;
  values.packageRunCount = package->packageRunCount;
  const std::uint32_t code =
      RunChainChecks(package->MutableRecord(), entry, &chainTerminal, &values, loader, node);
  package->values.packageFirmwareText = values.packageFirmwareText;
  package->values.packageBuildNumber = values.packageBuildNumber;
  package->packageRunCount = values.packageRunCount;
  TakeChainTerminal(chainTerminal, terminal);
  if (code != 0) return code;

  if (exports.startUpgrade == nullptr) return UPG_E_HOST;
  const std::array<char, 17> id = DeviceIdBuffer(terminal->deviceId);
  return exports.startUpgrade(id.data(), 16, package->currentEntry, backupPath.empty() ? nullptr : backupPath.c_str());
}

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
  ChainTerminal chainTerminal = ChainTerminalOf(terminal);
  chainTerminal.deviceTypeCode = deviceType;
  return CheckSupportedVersions(record->catalog, &chainTerminal, loader);
}

}  // namespace session
