/*
 * Turns the argument vector into Options from a table of command specifications: each one gives
 * operand names, flags, options that take a value, and help text. ParseOptions handles --help and
 * --version first, finds the command, then scans the remaining arguments. -v and --trace are
 * accepted for every command, other dash arguments must appear in the command's lists, and the
 * rest become operands. The operand count is then checked and operands are assigned by position.
 * The first error returns at once, with error set. StartTrace then acts on the parsed trace path
 * or -v.
 */
#include "options.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/trace/trace.h"

namespace cli {

namespace {

struct CommandSpec {
  Command command;
  const char* name;
  // In this file the operand names serve only for their count; their meaning comes from the switch
  // in ParseOptions.
  std::vector<const char*> operands;  // names, in order
  std::vector<const char*> flags;     // options without a value
  std::vector<const char*> valued;    // options with a value
  const char* help;
};

// A function-local static built on the first call; it lives until exit, so the pointers FindSpec
// returns stay valid.
const std::vector<CommandSpec>& Specs() {
  static const std::vector<CommandSpec> specs = {
      {Command::List, "list", {}, {"--json"}, {},
       "Usage: voxa-upgrade list [--json]\n"
       "Lists the attached terminals: id, product name, attachment, firmware and loader\n"
       "versions, model, DFU attributes, and whether a terminal waits in its loader.\n"},
      {Command::Info, "info", {"ID"}, {"--json"}, {},
       "Usage: voxa-upgrade info ID [--json]\n"
       "Shows one terminal (ID: its 16-character device id, any letter case).\n"},
      {Command::Check, "check", {"PACKAGE"}, {"--json"}, {"--device"},
       "Usage: voxa-upgrade check PACKAGE [--device ID] [--json]\n"
       "Checks a package's signature and lists its contents; with --device, also\n"
       "whether it fits that terminal, with the same checks as the wizard.\n"},
      {Command::Upgrade, "upgrade", {"ID", "PACKAGE"}, {"--yes", "--json"}, {"--backup"},
       "Usage: voxa-upgrade upgrade ID PACKAGE [--backup FILE.bak] [--yes] [--json]\n"
       "Sends every entry the package needs to the terminal, in the wizard's order,\n"
       "each followed by a check of the versions the terminal then reports.\n"
       "  --backup FILE.bak  first read the terminal's present firmware into FILE.bak\n"
       "                     (a new file; an existing one is never overwritten)\n"
       "  --yes              do not ask before starting\n"
       "  --json             print one JSON document with every entry's outcome\n"
       "Exit status: 0 when every entry's version check passed, 1 when an operation\n"
       "failed, 2 for wrong usage. An interrupted transfer is finished first.\n"},
      {Command::Restore, "restore", {"ID", "FILE.bak"}, {"--yes", "--json"}, {},
       "Usage: voxa-upgrade restore ID FILE.bak [--yes] [--json]\n"
       "Sends a backup made by this product back to the terminal it came from. A\n"
       "backup carries no signature: it is sent only when its DFU suffix is intact\n"
       "(CRC) and names the vendor and the product id of this terminal.\n"},
  };
  return specs;
}

// The match is exact and case-sensitive, so "List" is an unknown command.
const CommandSpec* FindSpec(const std::string& name) {
  for (const CommandSpec& entry : Specs()) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

bool Listed(const std::vector<const char*>& names, const std::string& name) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

}  // namespace

std::string HelpText(Command command) {
  for (const CommandSpec& entry : Specs()) {
    if (entry.command == command) return entry.help;
  }
  // Fallback for Command::None or any command outside the table.
  return "Usage: voxa-upgrade COMMAND [ARGUMENTS]\n"
         "Firmware upgrades of VOXA terminals without a window.\n\n"
         "Commands:\n"
         "  list                                   the attached terminals\n"
         "  info ID                                one terminal\n"
         "  check PACKAGE [--device ID]            a package, and whether it fits a terminal\n"
         "  upgrade ID PACKAGE [--backup FILE.bak] upgrade a terminal\n"
         "  restore ID FILE.bak                    send a backup back to its terminal\n\n"
         "Every command takes --help; list, info, check, upgrade and restore take --json.\n"
         "Every command also takes --trace FILE (a trace of everything said to the terminals,\n"
         "into a new FILE; docs/trace.md) and -v (the same trace on standard error).\n"
         "voxa-upgrade --version prints the version.\n";
}

Options ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  if (arguments.empty()) {
    options.error = "a command is missing";
    return options;
  }
  const std::string& first = arguments.front();
  // The bare word help is recognised only in first place; after a command, only --help and -h are.
  if (first == "--help" || first == "-h" || first == "help") {
    options.help = true;
    return options;
  }
  if (first == "--version") {
    options.version = true;
    return options;
  }
  const CommandSpec* entry = FindSpec(first);
  if (entry == nullptr) {
    options.error = "unknown command '" + first + "'";
    return options;
  }
  options.command = entry->command;
  std::vector<std::string> operands;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // --help wins only over what follows it: "upgrade --bogus --help" fails on --bogus, while
    // "upgrade --help --bogus" prints help.
    if (argument == "--help" || argument == "-h") {
      options.help = true;
      return options;
    }
    // -v and --trace are handled ahead of the command's lists, so every command accepts them.
    if (argument == "-v" || argument == "--verbose") {
      options.verbose = true;
      continue;
    }
    if (argument == "--trace") {
      if (i + 1 >= arguments.size()) {
        options.error = argument + " needs a value";
        return options;
      }
      // The next argument is taken as given even when it starts with a dash: "--trace -v" sets the
      // trace path to -v.
      options.tracePath = arguments[++i];
      continue;
    }
    // A lone "-" is not an option and goes to the operands.
    if (argument.size() > 1 && argument[0] == '-') {
      if (Listed(entry->flags, argument)) {
        // --yes is listed only for upgrade and restore, so "list --yes" is refused as an unknown
        // option.
        if (argument == "--json") options.json = true;
        if (argument == "--yes") options.yes = true;
      } else if (Listed(entry->valued, argument)) {
        if (i + 1 >= arguments.size()) {
          options.error = argument + " needs a value";
          return options;
        }
        const std::string& value = arguments[++i];
        // --device is valued only for check and --backup only for upgrade; restore's backup path
        // comes from its operand.
        if (argument == "--device") options.deviceId = value;
        if (argument == "--backup") options.backupPath = value;
      } else {
        options.error = "unknown option '" + argument + "' for " + entry->name;
        return options;
      }
      continue;
    }
    operands.push_back(argument);
  }
  // For example, "info" alone gives "info takes 1 operand(s)", and "list x" gives "list takes no
  // operands".
  if (operands.size() != entry->operands.size()) {
    options.error = std::string(entry->name) + " takes " +
                    (entry->operands.empty() ? std::string("no operands") : std::to_string(entry->operands.size()) + " operand(s)");
    return options;
  }
  // Positions follow the operand order in the command's table entry.
  switch (entry->command) {
    case Command::Info: options.deviceId = operands[0]; break;
    case Command::Check: options.packagePath = operands[0]; break;
    case Command::Upgrade:
      options.deviceId = operands[0];
      options.packagePath = operands[1];
      break;
    case Command::Restore:
      options.deviceId = operands[0];
      options.backupPath = operands[1];
      break;
    case Command::List:
    case Command::None: break;
  }
  // Only the upper bound is checked here; the error is set on options that are otherwise complete,
  // and main looks at the error first.
  if (!options.deviceId.empty() && options.deviceId.size() > 16) {
    options.error = "a device id has at most 16 characters";
  }
  return options;
}

bool StartTrace(const Options& options, std::string& error) {
  if (!options.tracePath.empty()) {
    // A non-zero result is an errno value; EEXIST gets the note because a trace is never written
    // over an existing file.
    if (const int failed = platform::trace::StartFile(options.tracePath); failed != 0) {
      error = "cannot create the trace file '" + options.tracePath + "': " + std::strerror(failed) +
              (failed == EEXIST ? " (a trace is always a new file)" : "");
      return false;
    }
  } else if (options.verbose) {
    platform::trace::StartStandardError();
  }
  return true;
}

}  // namespace cli
