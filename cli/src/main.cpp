// voxa-upgrade: firmware upgrades of VOXA terminals on the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "run_loop.h"
#include "session/linked_exports.h"
#include "voxa/version.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const cli::Options options = cli::ParseOptions(arguments);
  if (!options.error.empty()) {
    std::fprintf(stderr, "voxa-upgrade: %s\n\n%s", options.error.c_str(), cli::HelpText(options.command).c_str());
    return cli::EXIT_USAGE;
  }
  if (options.version) {
    std::printf("voxa-upgrade %s\n", VOXA_VERSION);
    return cli::EXIT_DONE;
  }
  if (options.help) {
    std::fputs(cli::HelpText(options.command).c_str(), stdout);
    return cli::EXIT_DONE;
  }
  cli::InstallStopSignals();
  const session::DeviceExports exports = session::LinkedDeviceExports();
  switch (options.command) {
    case cli::Command::List: return cli::ListCommand(options, exports);
    case cli::Command::Info: return cli::InfoCommand(options, exports);
    case cli::Command::Check: return cli::CheckCommand(options, exports);
    case cli::Command::Upgrade: return cli::UpgradeCommand(options, exports);
    case cli::Command::Restore: return cli::RestoreCommand(options, exports);
    case cli::Command::None: break;
  }
  std::fputs(cli::HelpText(cli::Command::None).c_str(), stderr);
  return cli::EXIT_USAGE;
}
