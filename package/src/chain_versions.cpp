// The terminal's loader and firmware against the catalog's supported version
// lists. Versions compare as triples: a three-part catalog text matches a
// dotted terminal, a two-part text (patch absent) a BCD terminal.
#include "package/chain_checks.h"
#include "package/version_texts.h"

namespace {

uint16_t DottedPart(uint32_t dotted, int shift) { return static_cast<uint16_t>((dotted >> shift) & 0xFFu); }

VersionTriple DottedTriple(uint32_t dotted) {
  return {DottedPart(dotted, 16), DottedPart(dotted, 8), DottedPart(dotted, 0)};
}

// A BCD byte read as the decimal number its two digits spell (0x12 is 12).
uint16_t BcdByte(uint16_t bcd, int shift) {
  unsigned byte = (static_cast<unsigned>(bcd) >> shift) & 0xFFu;
  return static_cast<uint16_t>((byte >> 4) * 10 + (byte & 0xFu));
}

bool Listed(const VersionNode* list, const VersionTriple& terminal) {
  if (terminal.major == VERSION_PART_ABSENT) return false;
  for (; list != nullptr; list = list->next)
    if (ParseVersionText(list->text) == terminal) return true;
  return false;
}

}  // namespace

VersionTriple TerminalLoaderTriple(const ChainTerminal& terminal) {
  if (terminal.dottedTerminal) return DottedTriple(terminal.terminalLoaderDotted);
  return {BcdByte(terminal.terminalLoaderBcd, 8), BcdByte(terminal.terminalLoaderBcd, 0), VERSION_PART_ABSENT};
}

VersionTriple TerminalFirmwareTriple(ChainTerminal* terminal) {
  if (terminal->dottedTerminal) {
    if (terminal->terminalFirmwareDotted != 0) return DottedTriple(terminal->terminalFirmwareDotted);
    if (!terminal->terminalFirmwareText.empty()) return ParseVersionText(terminal->terminalFirmwareText.c_str());
    return TerminalLoaderTriple(*terminal);
  }
  TerminalFirmwareText rebuilt = BuildTerminalFirmwareText(terminal->productText.c_str(), terminal->terminalFirmwareBcd);
  terminal->dottedTerminal = rebuilt.dottedTerminal;
  terminal->terminalFirmwareText = rebuilt.terminalFirmwareText;
  return ParseVersionText(terminal->terminalFirmwareText.c_str());
}

uint32_t CheckSupportedVersions(const CatalogRecord* catalog, ChainTerminal* terminal, LoaderState* loader) {
  if (catalog == nullptr || terminal == nullptr || loader == nullptr) return UPG_E_GENERIC;
  loader->loaderSupported = Listed(catalog->bootloaderVersions, TerminalLoaderTriple(*terminal));
  bool firmwareListed = Listed(catalog->firmwareVersions, TerminalFirmwareTriple(terminal));
  loader->loaderUpdateNeeded = !loader->loaderSupported;
  return firmwareListed ? 0 : UPG_E_VERSION;
}
