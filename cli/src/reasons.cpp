/*
 * Turns the codes of the check chain, the transfer status and the package check into one-line
 * texts for the user. Most of these texts come from the message catalogue by number and are
 * flattened by OneLine. HostFailureCause instead reads the status block's progress values to say
 * how far a failed transfer got.
 */
#include <cstdio>

#include "PXTDFUUpgrade.h"
#include "catalogue.h"
#include "file_access.h"
#include "package/chain_codes.h"

namespace cli {

// Tabs and line breaks become spaces, runs of spaces collapse to one, and leading and trailing
// spaces go: "\n a\t\tb \r" gives "a b".
std::string OneLine(const std::string& text) {
  std::string line;
  for (char ch : text) {
    if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
    if (ch == ' ' && (line.empty() || line.back() == ' ')) continue;
    line += ch;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string CodeText(std::uint32_t code) {
  char text[16];
  // Always eight upper-case hex digits: 31 gives "0x0000001F". The 16-byte buffer holds these ten
  // characters and the terminator.
  std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

std::string ChainReason(std::uint32_t code, bool terminalInDfuMode) {
  // Catalogue text 151 covers any code not matched below. A few codes return fixed text instead of
  // a catalogue number.
  int id = 151;
  switch (code) {
    case UPG_E_HOST: id = 152; break;
    case UPG_E_ARGUMENT: id = 153; break;
    case UPG_E_NO_DEVICE: id = 154; break;
    case UPG_E_VENDOR: id = 155; break;
    case UPG_E_PRODUCT: return "Product ID does not match!";
    case UPG_E_CONNECT: id = 143; break;
    case UPG_E_DESCRIPTOR: id = 144; break;
    case UPG_E_NO_DOWNLOAD: id = 145; break;
    case UPG_E_NO_UPLOAD: id = 146; break;
    case UPG_E_REMOVED: id = 147; break;
    // The same code gets a different catalogue text when the terminal is already in DFU mode.
    case UPG_E_LOADER_MODE: id = terminalInDfuMode ? 137 : 148; break;
    case UPG_E_VERSION: return "Your device's current version cannot be upgraded with this PPU package.";
    case UPG_E_CRC: id = 150; break;
    case UPG_E_CATALOG_VERSION: return "Bad catalog version";
    case UPG_E_FORMAT: return "Unexpected firmware format";
    case UPG_E_GENERIC: id = 159; break;
    case 80: return "The backup file exists already; it is never overwritten.";
    default: break;
  }
  return OneLine(CatalogueText(id));
}

std::string HostFailureCause(std::uint32_t phase, std::uint32_t downloadPercent, std::uint32_t uploadedBytes) {
  // The progress values say how far the transfer got. The phase becomes 3 as
  // the worker's very last action, so a phase below it tells little on its own.
  if (downloadPercent == 100) {
    return "the whole image was sent, then a request during its installation failed, or the terminal was found "
           "still in its loader afterwards without reporting an error";
  }
  if (downloadPercent > 0) {
    return "a request to the terminal failed during the download, at " + std::to_string(downloadPercent) +
           " % of the image";
  }
  if (uploadedBytes > 0) {
    return "a request to the terminal failed while its firmware was read into the backup, after " +
           std::to_string(uploadedBytes) + " bytes; no new firmware was sent";
  }
  // Only when there is no progress at all does the phase choose between the last two texts.
  if (phase == UPG_PHASE_DONE) return "a request to the terminal failed in its loader before the first block was sent";
  return "no block was sent: the request to leave application mode failed, the terminal was not found again in its "
         "loader, or a request in its loader failed before the first block";
}

std::string PackageRefusal(PackageVerdict verdict) {
  if (verdict == PackageVerdict::NoContentKey) {
    // Only for a missing content key: if the key file itself cannot be accessed, that access
    // problem replaces the verdict's description.
    const std::string denied = ContentKeyAccessProblem(ContentKeyFilePath());
    if (!denied.empty()) return "the package cannot be opened: " + denied;
  }
  return std::string("the package is refused: ") + DescribeVerdict(verdict);
}

std::string StatusReason(std::uint32_t statusCode) {
  // Statuses 1 to 27 map to catalogue texts 103 to 129, so status 5 gives text 107. Any other
  // status gets the generic abort text.
  if (statusCode >= 1 && statusCode <= 27) return OneLine(CatalogueText(102 + static_cast<int>(statusCode)));
  return "Firmware upgrade aborted. Some patient data could remain in the terminal, please make sure it is deleted";
}

}  // namespace cli
