// voxa-upgrade's own cost while a transfer runs: the upgrade command on a
// stand-in device library that lists the demo desk and reports a download
// that keeps running (1 % every 0.6 s, never ending), so the figure is the
// program's alone: its 5 ms poll, its progress output and its loop.
//
//   cli_run_bench PACKAGE [seconds]    prints the figures for docs/benchmarks-cli.md
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "commands.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kName[] = "NOVTM VOXA 530 V.03.20";
constexpr char kId[] = "0123456789ABCDEF";

std::atomic<std::uint32_t> g_polls{0};
Clock::time_point g_runStart;

std::uint32_t List(char* names, std::uint32_t* namesSize, char* ids, std::uint32_t* idsSize) {
  const std::uint32_t needNames = sizeof kName + 1, needIds = sizeof kId + 1;
  if (names == nullptr || ids == nullptr) {
    *namesSize = needNames;
    *idsSize = needIds;
    return 0;
  }
  if (*namesSize < needNames || *idsSize < needIds) return 1;
  std::memset(names, 0, *namesSize);
  std::memset(ids, 0, *idsSize);
  std::memcpy(names, kName, sizeof kName);
  std::memcpy(ids, kId, sizeof kId);
  return 0;
}

std::uint32_t Versions(const char*, std::uint32_t, std::uint32_t* firmware, std::uint32_t*, std::int32_t*,
                       std::uint16_t* terminal, char*) {
  *firmware = 0x0320;
  *terminal = 0;
  return 0;
}

std::uint32_t Attributes(const char*, std::uint32_t, std::uint32_t* attributes) {
  *attributes = 0x05;
  return 0;
}

std::uint32_t Start(const char*, std::uint32_t, PackageEntry*, const char*) {
  g_runStart = Clock::now();
  return 0;
}

std::uint32_t Status(std::uint32_t* uploaded, std::uint32_t* percent, std::uint32_t* phase, std::uint32_t* status) {
  ++g_polls;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_runStart).count();
  *uploaded = 0;
  *percent = static_cast<std::uint32_t>(std::min<long long>(elapsed / 600, 99));
  *phase = UPG_PHASE_DOWNLOAD;
  *status = 0;
  return 0;
}

std::uint32_t Change(std::uint32_t, const void*) { return 0; }

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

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
    while (g_polls.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past the start
    const std::uint32_t polls0 = g_polls.load();
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = CpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    std::fprintf(stderr, "poll ticks per second: %.0f\n", (g_polls.load() - polls0) / wall);
    std::fprintf(stderr, "CPU per second of transfer: %.1f ms (%.2f %% of one core)\n", cpu * 1000 / wall,
                 cpu * 100 / wall);
    std::_Exit(0);
  });

  session::DeviceExports exports;
  exports.listDevices = &List;
  exports.getVersions = &Versions;
  exports.getAttributes = &Attributes;
  exports.startUpgrade = &Start;
  exports.getStatus = &Status;
  exports.configurationChange = &Change;
  cli::Options options = cli::ParseOptions({"upgrade", kId, argv[1], "--yes"});
  cli::UpgradeCommand(options, exports);
  measure.join();
  return 0;
}
