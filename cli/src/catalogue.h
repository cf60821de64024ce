// The words voxa-upgrade gives for results: the wizard's English texts and
// the reasons of the check chain, the transfer and the package check.
#pragma once

#include <cstdint>
#include <string>

#include "package/package_check.h"

namespace cli {

// The English text with that id of the wizard's string table; empty when none.
std::string CatalogueText(int id);
// A text on one line: line breaks become blanks, runs of blanks one.
std::string OneLine(const std::string& text);

// Why the check chain or the transfer start refused (its result code).
std::string ChainReason(std::uint32_t code, bool terminalInDfuMode);
// Why a transfer ended (the status block's status code, not 0).
std::string StatusReason(std::uint32_t statusCode);
// What the status block tells of a host-side failure (status 16, whose
// catalogue text says nothing): where the transfer was when it failed.
std::string HostFailureCause(std::uint32_t phase, std::uint32_t downloadPercent, std::uint32_t uploadedBytes);
// Why a package is refused; a content key file the user may not read is
// named with the group to join.
std::string PackageRefusal(PackageVerdict verdict);
// "0xDF55000C" style.
std::string CodeText(std::uint32_t code);

}  // namespace cli
