// The check chain of one run: the terminal's versions read afresh, the
// package's checks in their fixed order (the decisions are the package
// module's) and the transfer start. What a view shows for each outcome is
// the view's.
#pragma once

#include <cstdint>
#include <string>

#include "package/chain_checks.h"
#include "session/package_session.h"
#include "session/terminal_reader.h"

namespace session {

// The run's bookkeeping, reset by the chain's first step and kept by the run
// monitor and the device-change routing until the run is concluded.
struct RunValues {
  std::string savedMessage;  // outcome kept while the version check waits
  int versionRetryCount = 0;
  std::uint32_t failedStatus = 0;
  bool installationStarted = false;  // the download reached 100 %
  bool versionShown = false;         // the version check after the run is concluded
  std::uint16_t expectedFirmwareBcd = 0;
  std::uint16_t expectedLoaderBcd = 0;
  std::uint16_t terminalFirmwareBcdAfter = 0;
  std::uint16_t terminalLoaderBcdAfter = 0;
  std::string outcome;  // the outcome message of the run that just ended
};

ChainTerminal ChainTerminalOf(const TerminalReading& terminal);
// The values the checks may have changed.
void TakeChainTerminal(const ChainTerminal& chainTerminal, TerminalReading* terminal);

// First step, after the view has reset the run and made sure the terminal is
// listed: the version query and its values. The query's nonzero result is
// returned as it is; UPG_E_GENERIC when a BCD terminal's firmware is not
// BCD. *versionLine is the status text's version line. A terminal waiting in
// its loader is not asked (0, no line).
std::uint32_t ReadChainVersions(const TerminalReader& reader, TerminalReading* terminal, std::string* versionLine);

// Steps 2 to 6 on the cursor entry, then the transfer start with the backup
// path (empty: none). *node is set for UPG_R_FIRMWARE_NEXT. A terminal
// waiting in its loader is checked for image format and product only and
// takes only Firmware entries.
std::uint32_t CheckAndStart(const DeviceExports& exports, PackageSession* package, PackageEntry* entry,
                            TerminalReading* terminal, LoaderState* loader, const std::string& backupPath,
                            EntryNode** node);

// The checks of one package against one terminal without starting anything:
// catalog version and image format, product and supported versions, for the
// package's first entry. 0 when it fits.
std::uint32_t CheckPackageFits(PackageSession* package, const TerminalReading& terminal, LoaderState* loader);

}  // namespace session
