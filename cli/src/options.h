// The command line of voxa-upgrade: one command, its operands and options.
#pragma once

#include <string>
#include <vector>

namespace cli {

enum class Command { None, List, Info, Check, Upgrade, Restore };

struct Options {
  Command command = Command::None;
  std::string deviceId;
  std::string packagePath;
  std::string backupPath;  // upgrade --backup, or the file restore sends
  bool json = false;
  bool yes = false;
  bool help = false;     // --help: the command's help (or the program's)
  bool version = false;  // --version
  std::string tracePath;  // --trace FILE
  bool verbose = false;   // -v: the trace on standard error
  std::string error;     // wrong usage: what was wrong
};

Options ParseOptions(const std::vector<std::string>& arguments);

// Starts the trace --trace or -v asks for (VOXA_TRACE otherwise); false with
// the reason when the trace file cannot be created.
bool StartTrace(const Options& options, std::string& error);

// The help text of a command (Command::None: of the program).
std::string HelpText(Command command);

}  // namespace cli
