// The host's own cost per DFU block (one download request and one status
// request) in a complete transfer, against a simulated terminal that waits in
// DFU mode, answers at once and asks for no poll time: in process, and through
// the voxa-sim daemon over its Unix socket. Each run ends with manifestation,
// the reset and the terminal's return, which is the fixed part that the largest
// images make negligible.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PXTDFUUpgrade.h"
#include "dfu_suffix.h"
#include "library_threads.h"
#include "platform/devices/device_bus.h"
#include "platform/devices/driver_contract.h"
#include "platform/devices/notification.h"
#include "platform/devices/tracing_bus.h"
#include "platform/trace/trace.h"
#include "sim/testing/sim_daemon.h"
#include "sim/virtual_bus.h"

namespace {

constexpr char kSerial[] = "0123456789ABCDEF";

std::vector<std::uint8_t> Image(std::size_t payload) {
  std::vector<std::uint8_t> image(payload, 0);
  for (std::size_t i = 4; i < payload; ++i) image[i] = static_cast<std::uint8_t>(i * 131);
  std::uint8_t suffix[pxt::kDfuSuffixLength];
  pxt::BuildBackupSuffix(pxt::Crc32Update(pxt::kCrcStart, image.data(), image.size()), 0, 0x1300, suffix);
  image.insert(image.end(), suffix, suffix + pxt::kDfuSuffixLength);
  return image;
}

// Installs bus and forwards its device changes to the library, as a host program does.
class ForwardedBus {
 public:
  explicit ForwardedBus(std::shared_ptr<platform::DeviceBus> bus) : bus_(std::move(bus)) {
    for (const char* guid : {VOXA_GUID_VENDOR_DRIVER, VOXA_GUID_SMARTCARD_READER, VOXA_GUID_USB_DEVICE}) {
      subscriptions_.push_back(bus_->Subscribe(guid, [](std::uint32_t code, const std::string& cls, const std::string& path) {
        const auto notification = platform::BuildDeviceInterfaceNotification(cls, path);
        ConfigurationChange(code, notification.Data());
      }));
    }
    platform::InstallBus(bus_);
  }
  ~ForwardedBus() {
    for (auto s : subscriptions_) bus_->Unsubscribe(s);
    platform::InstallBus(nullptr);
  }
  ForwardedBus(const ForwardedBus&) = delete;
  ForwardedBus& operator=(const ForwardedBus&) = delete;

 private:
  std::shared_ptr<platform::DeviceBus> bus_;
  std::vector<platform::Subscription> subscriptions_;
};

// Transfers image once per iteration and reports the cost per block.
void RunTransfers(benchmark::State& state, std::uint32_t transferSize) {
  const auto image = Image(static_cast<std::size_t>(state.range(0)));
  PackageEntry entry{};
  entry.data = const_cast<std::uint8_t*>(image.data());
  entry.size = static_cast<std::int32_t>(image.size());
  for (auto _ : state) {
    if (PXTDeviceFirmwareUpgrade(kSerial, 16, &entry, nullptr) != 0 ||
        !pxt::WaitForLibraryThreads(std::chrono::minutes(10))) {
      state.SkipWithError("transfer did not start or end");
      return;
    }
    std::uint32_t uploaded = 0, percent = 0, phase = 0, status = 0;
    GetUpgradeStatus(&uploaded, &percent, &phase, &status);
    // The terminal stays in DFU mode on purpose here (ready for the next
    // iteration); the end sequence reports that as 16, as it does not run
    // the new image. Anything else is a failed transfer.
    if (percent != 100 || status != UPG_ST_HOST_FAILURE) {
      state.SkipWithError("transfer failed");
      return;
    }
  }
  const auto payload = static_cast<std::uint64_t>(state.range(0));
  const std::uint64_t blocks = payload / transferSize + 1;  // full blocks, the rest, the end marker
  state.counters["blocks"] = static_cast<double>(blocks);
  state.counters["per_block"] = benchmark::Counter(static_cast<double>(blocks) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same terminal as InProcessTerminal, as a scenario file for the daemon.
std::string TerminalJson(std::uint16_t transferSize) {
  return R"({"terminals": [{"name": "bench", "serial": "0123456789ABCDEF", "firmware": "2.02",
        "dfu": {"attributes": "0x05", "transferSize": )" +
         std::to_string(transferSize) + R"(, "pollTimeout": 0, "manifestPollTimeout": 0,
                "reenumerationDelay": 0},
        "faults": {"startState": 2, "dfuAfterManifestation": 0}}]})";
}

sim::TerminalConfig InProcessTerminal(std::uint16_t transferSize) {
  sim::TerminalConfig c;
  c.name = "bench";
  c.serial = kSerial;
  c.firmware = *sim::Version::Parse("2.02");
  c.dfu.attributes = DFU_ATTR_CAN_DNLOAD | DFU_ATTR_MANIFEST_TOLERANT;
  c.dfu.transferSize = transferSize;
  c.dfu.pollTimeout = 0;
  c.dfu.manifestPollTimeout = 0;
  c.dfu.reenumerationDelay = 0;
  c.faults.startState = DFU_STATE_DFU_IDLE;
  c.faults.dfuAfterManifestation = 0;  // back in DFU mode, ready for the next iteration
  return c;
}

void BM_BlockInProcess(benchmark::State& state) {
  const auto transferSize = static_cast<std::uint16_t>(state.range(1));
  sim::Scenario scenario;
  scenario.terminals.push_back(InProcessTerminal(transferSize));
  ForwardedBus bus(std::make_shared<sim::VirtualBus>(scenario));
  RunTransfers(state, transferSize);
}

// The in-process rows with the field trace on (VOXA_TRACE): every driver
// request and status write goes into a trace file, removed afterwards.
void BM_BlockInProcessTraced(benchmark::State& state) {
  const auto transferSize = static_cast<std::uint16_t>(state.range(1));
  sim::Scenario scenario;
  scenario.terminals.push_back(InProcessTerminal(transferSize));
  const auto trace = std::filesystem::temp_directory_path() / ("voxa_transfer_bench_" + std::to_string(getpid()) + ".jsonl");
  std::filesystem::remove(trace);
  if (platform::trace::StartFile(trace) != 0) {
    state.SkipWithError("no trace file");
    return;
  }
  {
    ForwardedBus bus(std::make_shared<platform::TracingBus>(std::make_shared<sim::VirtualBus>(scenario)));
    RunTransfers(state, transferSize);
  }
  platform::trace::Stop();
  state.counters["trace_bytes_per_transfer"] =
      static_cast<double>(std::filesystem::file_size(trace)) / static_cast<double>(state.iterations());
  std::filesystem::remove(trace);
}

void BM_BlockThroughDaemon(benchmark::State& state) {
  const auto transferSize = static_cast<std::uint16_t>(state.range(1));
  // A voxa-sim daemon for the length of one benchmark; its client bus is
  // installed once it serves its socket.
  const simtest::SimDaemon daemon(VOXA_SIM_EXE, TerminalJson(transferSize));
  if (!daemon.Ready()) {
    state.SkipWithError("voxa-sim did not start");
    return;
  }
  ForwardedBus bus(daemon.Bus());
  RunTransfers(state, transferSize);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t transferSize : {64, 2048}) {
    for (const std::int64_t kib : {64, 1024, 8192}) b->Args({kib * 1024, transferSize});
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);
}

// A trace of 8 MiB in 64-byte blocks would reach the trace's size limit.
void TracedSizes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t transferSize : {64, 2048}) {
    for (const std::int64_t kib : {64, 1024}) b->Args({kib * 1024, transferSize});
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);
}

}  // namespace

BENCHMARK(BM_BlockInProcess)->Apply(Sizes);
BENCHMARK(BM_BlockInProcessTraced)->Apply(TracedSizes);
BENCHMARK(BM_BlockThroughDaemon)->Apply(Sizes);
BENCHMARK_MAIN();
