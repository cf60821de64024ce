// The same image to the same emulated USB terminal (DFU mode, bwPollTimeout 0)
// with our library (VOXA_DEVICE_BUS unset: the Linux backend, libusb) and with
// Debian's dfu-util -D, in one run. Wall time and CPU per DFU block; CPU counts
// this process (host threads and the emulation that serves both hosts) and,
// for dfu-util, its own process. Figures go to docs/usb.md.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "PXTDFUUpgrade.h"
#include "dfu_suffix.h"
#include "emulated_terminal.h"
#include "library_threads.h"
#include "platform/devices/device_bus.h"
#include "platform/devices/driver_contract.h"
#include "platform/devices/notification.h"

namespace {

using Clock = std::chrono::steady_clock;

// 256 KiB moved in 1024-byte blocks gives 256 full blocks for both hosts.
constexpr std::size_t kImageSize = 256 * 1024;
constexpr std::uint16_t kTransferSize = 1024;
// With five runs, Median reports the third-fastest run by wall time.
constexpr int kRuns = 5;
constexpr char kSerial[] = "0123456789ABCDEF";

// Adds user and system time, seconds plus microseconds. For RUSAGE_CHILDREN, only children already
// waited for are counted, so a std::system child counts once it has returned.
double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The terminal starts in DFU idle, so neither host has to detach it from application mode. A zero
// poll timeout means neither host waits between blocks.
sim::TerminalConfig DfuModeTerminal() {
  sim::TerminalConfig c;
  c.name = "T1";
  c.serial = kSerial;
  c.firmware = *sim::Version::Parse("2.02");
  c.faults.startState = DFU_STATE_DFU_IDLE;
  c.dfu.attributes = DFU_ATTR_CAN_DNLOAD | DFU_ATTR_CAN_UPLOAD | DFU_ATTR_MANIFEST_TOLERANT;
  c.dfu.transferSize = kTransferSize;
  c.dfu.pollTimeout = 0;
  c.dfu.manifestPollTimeout = 0;
  c.dfu.reenumerationDelay = 1;
  return c;
}

// One transfer: wall seconds, CPU seconds, and whether the terminal ended holding exactly the
// bytes it should.
struct Run {
  double wall = 0;
  double cpu = 0;
  bool received = false;
};

// Plugging a fresh terminal and waiting until it is published in DFU mode happens before the clock
// starts, so only the transfer is timed.
Run Ours(pxt::test::EmulatedTerminal& usb, std::vector<std::uint8_t>& image) {
  usb.Plug(DfuModeTerminal());
  usb.WaitPublished(sim::Mode::Dfu);
  PackageEntry entry{};
  entry.kind = ENTRY_KIND_FILE;
  entry.data = image.data();
  entry.size = static_cast<std::int32_t>(image.size());
  const double cpu0 = CpuSeconds(RUSAGE_SELF);
  const auto t0 = Clock::now();
  Run run;
  // If the call is refused, nothing is waited for. The run then shows a short time, but received
  // stays false.
  if (PXTDeviceFirmwareUpgrade(kSerial, 16, &entry, nullptr) == 0) pxt::WaitForLibraryThreads(std::chrono::seconds(120));
  run.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  run.cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
  // The library sends the image without its DFU suffix, so the terminal's last download is
  // compared against the image minus the suffix length.
  const std::vector<std::uint8_t> payload(image.begin(), image.end() - pxt::kDfuSuffixLength);
  usb.Inspect([&](const sim::Terminal& t) { run.received = t.HasCompleteDownload() && t.LastDownload() == payload; });
  return run;
}

// dfu-util runs under the umockdev preload so that it reaches the same emulated terminal. It gets
// the raw file with no suffix.
Run DfuUtil(pxt::test::EmulatedTerminal& usb, const std::filesystem::path& file, const std::vector<std::uint8_t>& raw) {
  usb.Plug(DfuModeTerminal());
  usb.WaitPublished(sim::Mode::Dfu);
  const std::string command = std::string("LD_PRELOAD=") + PXT_UMOCKDEV_PRELOAD + " " + PXT_DFU_UTIL +
                              " -d 0780:df55 -a 0 -D " + file.string() + " >/dev/null 2>&1";
  // RUSAGE_CHILDREN adds the shell and dfu-util once std::system has returned. This process's own
  // share is taken as well, because the emulation serving dfu-util runs here.
  const double cpu0 = CpuSeconds(RUSAGE_SELF) + CpuSeconds(RUSAGE_CHILDREN);
  const auto t0 = Clock::now();
  const int status = std::system(command.c_str());
  Run run;
  run.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  run.cpu = CpuSeconds(RUSAGE_SELF) + CpuSeconds(RUSAGE_CHILDREN) - cpu0;
  // A run counts as received only if dfu-util exited with 0 and the terminal holds the raw bytes.
  usb.Inspect([&](const sim::Terminal& t) { run.received = status == 0 && t.HasCompleteDownload() && t.LastDownload() == raw; });
  return run;
}

// Wall and CPU medians are taken separately, so they may come from different runs. Received is the
// AND over all runs: one failed run marks the host NOT RECEIVED.
Run Median(std::vector<Run> runs) {
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.wall < b.wall; });
  Run m = runs[runs.size() / 2];
  std::vector<double> cpu;
  for (const Run& r : runs) cpu.push_back(r.cpu);
  std::sort(cpu.begin(), cpu.end());
  m.cpu = cpu[cpu.size() / 2];
  for (const Run& r : runs) m.received = m.received && r.received;
  return m;
}

}  // namespace

int main() {
  pxt::test::EmulatedTerminal usb;
  // The variable and any installed bus are cleared before CurrentBus, so the library uses its
  // default backend.
  unsetenv("VOXA_DEVICE_BUS");
  platform::InstallBus(nullptr);
  // The library learns of the terminal coming back through the host, as in the wizard.
  auto bus = platform::CurrentBus();
  // Kept so each subscription can be removed before the terminal is unplugged.
  std::vector<platform::Subscription> subscriptions;
  for (const char* guid : {VOXA_GUID_VENDOR_DRIVER, VOXA_GUID_SMARTCARD_READER, VOXA_GUID_USB_DEVICE})
    subscriptions.push_back(bus->Subscribe(guid, [](std::uint32_t code, const std::string& cls, const std::string& path) {
      const auto notification = platform::BuildDeviceInterfaceNotification(cls, path);
      ConfigurationChange(code, notification.Data());
    }));

  // Our image carries the DFU suffix the library checks; dfu-util gets the raw
  // bytes (its suffix check would refuse the application-mode product id).
  std::vector<std::uint8_t> raw(kImageSize);
  // Byte i is the low byte of i*31+7; for example, i=9 gives 286, stored as 30.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 31 + 7);
  for (std::size_t i = 0; i < 4; ++i) raw[i] = 0;
  std::vector<std::uint8_t> image = raw;
  std::uint8_t suffix[pxt::kDfuSuffixLength];
  pxt::BuildBackupSuffix(pxt::Crc32Update(pxt::kCrcStart, raw.data(), raw.size()), 0x0202, 0x1300, suffix);
  image.insert(image.end(), suffix, suffix + pxt::kDfuSuffixLength);

  const auto file = std::filesystem::temp_directory_path() / "voxa_usb_bench.bin";
  // If the file cannot be written, every dfu-util run fails and its line prints NOT RECEIVED.
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(raw.data(), 1, raw.size(), f);
    std::fclose(f);
  }
  std::vector<Run> ours, theirs;
  // The two hosts alternate within each run, and each replugs its own terminal.
  for (int i = 0; i < kRuns; ++i) {
    ours.push_back(Ours(usb, image));
    std::fprintf(stderr, "run %d: ours %.3f s\n", i + 1, ours.back().wall);
    theirs.push_back(DfuUtil(usb, file, raw));
    std::fprintf(stderr, "run %d: dfu-util %.3f s\n", i + 1, theirs.back().wall);
  }
  std::filesystem::remove(file);
  // Rounds up to full blocks and adds one for the zero-length end block: 256 + 1 = 257.
  const double blocks = static_cast<double>((kImageSize + kTransferSize - 1) / kTransferSize + 1);
  for (const auto& [name, run] : {std::pair{"ours (PXTDFUUpgrade, libusb)", Median(ours)},
                                  std::pair{"dfu-util -D", Median(theirs)}}) {
    std::printf("%-30s wall %8.3f s  cpu %8.3f s  per block: wall %7.1f us  cpu %7.1f us  %s\n", name, run.wall,
                run.cpu, run.wall / blocks * 1e6, run.cpu / blocks * 1e6, run.received ? "received" : "NOT RECEIVED");
  }
  // Unsubscribing first means the removal caused by Unplug is no longer passed to the library.
  for (const auto subscription : subscriptions) bus->Unsubscribe(subscription);
  usb.Unplug();
  return 0;
}
