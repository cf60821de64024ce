// A simulated terminal as the wizard sees it in application mode: the name
// the device list shows, the answer of the version query for its
// attachment, and the terminal values the device page and the first check
// derive from them. Only what the terminal presents is used (its
// descriptors, product string and manufacturer data), read with the
// library's own parsers.
#pragma once

#include <cstdint>
#include <string>

#include "package/chain_checks.h"
#include "sim/terminal.h"

namespace demo_test {

// What the device list shows in the "Product Information" column.
std::string ListedName(sim::Terminal& terminal);

// The version query's answer: the vendor driver reports the firmware from the
// product text (bcdDevice when it has none); CT-API reports bcdDevice and the
// product text's version as loader, replaced by the manufacturer data's
// dotted versions (flag 0x1000000) when those parse.
ReportedVersions QueryVersions(sim::Terminal& terminal, std::string* manufacturerData);

struct TerminalView {
  ChainTerminal values;
  ReportedVersions reported;
  std::string error;  // why the device page would show message 159; empty when it would not
};

// Selecting the terminal's row, then the first step of a run.
TerminalView SeeTerminal(sim::Terminal& terminal);

}  // namespace demo_test
