// A terminal as list, info and the upgrade's report show it.
#pragma once

#include <string>

#include "platform/text/json_writer.h"
#include "session/terminal_reader.h"

namespace cli {

struct TerminalReport {
  session::ListedTerminal listed;
  session::TerminalReading reading;
  bool versionsKnown = false;
  std::uint32_t attributes = 0;
  bool attributesKnown = false;
};

// Reads everything list and info show of one listed terminal.
TerminalReport ReadTerminalReport(const session::TerminalReader& reader, const session::ListedTerminal& listed);

// "3.5.1", "3.20"; empty when unknown.
std::string FirmwareText(const session::TerminalReading& reading);
std::string LoaderText(const session::TerminalReading& reading);

void WriteTerminal(platform::JsonWriter& json, const char* key, const TerminalReport& report);
// The versions only: {"firmware": ..., "loader": ...}.
void WriteVersions(platform::JsonWriter& json, const char* key, const session::TerminalReading& reading);
std::string DescribeTerminal(const TerminalReport& report);  // several lines for info
std::string ListLine(const TerminalReport& report);         // one line for list

}  // namespace cli
