// voxa-upgrade: firmware upgrades of VOXA terminals on the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "interrupts.h"
#include "platform/devices/device_bus.h"
#include "session/linked_exports.h"
#include "voxa/version.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const cli::Options options = cli::ParseOptions(arguments);
  // A parse error comes before --version and --help; the usage text printed is the parsed
  // command's, or the general one for a command outside the table.
  if (!options.error.empty()) {
    std::fprintf(stderr, "voxa-upgrade: %s\n\n%s", options.error.c_str(), cli::HelpText(options.command).c_str());
    return cli::EXIT_USAGE;
  }
  // Options with version or help set were returned early by ParseOptions, so their other fields
  // are defaults.
  if (options.version) {
    std::printf("voxa-upgrade %s\n", VOXA_VERSION);
    return cli::EXIT_DONE;
  }
  if (options.help) {
    std::fputs(cli::HelpText(options.command).c_str(), stdout);
    return cli::EXIT_DONE;
  }
  // The trace starts before any device is touched, so it covers everything said to the terminals;
  // a trace file that cannot be created exits with 1.
  if (std::string error; !cli::StartTrace(options, error)) {
    std::fprintf(stderr, "voxa-upgrade: %s\n", error.c_str());
    return cli::EXIT_FAILED;
  }
  // Without udev's daemon the bus finds device changes by listing the devices:
  // slower to notice, and worth saying once where the user asked for detail.
  if (options.verbose && platform::CurrentBus()->PollsDeviceChanges()) {
    std::fputs("voxa-upgrade: udev's daemon is not running here: device changes are found by listing the "
               "devices four times a second\n", stderr);
  }
  // Installed before any command runs, as interrupts.h requires.
  cli::InstallStopSignals();
  const session::DeviceExports exports = session::LinkedDeviceExports();
  // Command::None keeps EXIT_USAGE after the general help is printed to standard error.
  int exitCode = cli::EXIT_USAGE;
  switch (options.command) {
    case cli::Command::List: exitCode = cli::ListCommand(options, exports); break;
    case cli::Command::Info: exitCode = cli::InfoCommand(options, exports); break;
    case cli::Command::Check: exitCode = cli::CheckCommand(options, exports); break;
    case cli::Command::Upgrade: exitCode = cli::UpgradeCommand(options, exports); break;
    case cli::Command::Restore: exitCode = cli::RestoreCommand(options, exports); break;
    case cli::Command::None: std::fputs(cli::HelpText(cli::Command::None).c_str(), stderr); break;
  }
  return exitCode;
}
