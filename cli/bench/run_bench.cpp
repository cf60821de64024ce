// voxa-upgrade's own cost while a transfer runs: the upgrade command on a
// stand-in device library that lists the demo desk and reports a download
// that keeps running (1 % every 0.6 s, never ending), so the figure is the
// program's alone: its 5 ms poll, its progress output and its loop. After the
// measurement the download is reported done and the command ends as usual.
//
//   cli_run_bench PACKAGE [seconds]    prints the figures for docs/benchmarks-cli.md
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "commands.h"
#include "running_transfer.h"


using namespace running_transfer;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: cli_run_bench PACKAGE [seconds]\n");
    return 2;
  }
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  ::unsetenv("VOXA_DEVICE_BUS");  // no bus: no device changes
  // Progress lines go nowhere: the figure is the program's work, not the terminal's.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;

  std::thread measure([seconds] {
    while (polls.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past the start
    const std::uint32_t polls0 = polls.load();
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = CpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    std::fprintf(stderr, "poll ticks per second: %.0f\n", (polls.load() - polls0) / wall);
    std::fprintf(stderr, "CPU per second of transfer: %.1f ms (%.2f %% of one core)\n", cpu * 1000 / wall,
                 cpu * 100 / wall);
    endRun = true;  // the upgrade command concludes the run and returns
  });

  const session::DeviceExports exports = Exports();
  cli::Options options = cli::ParseOptions({"upgrade", kId, argv[1], "--yes"});
  cli::UpgradeCommand(options, exports);
  measure.join();
  return 0;
}
