// ListVOXADevices as the wizard calls it (size query, then fetch) over 1, 8
// and 32 simulated terminals of mixed attachments: in process on a VirtualBus,
// and through a voxa-sim daemon and its socket client.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "enumeration_scenarios.h"
#include "pxtdfu/testing/sim_attachments.h"
#include "sim/testing/sim_daemon.h"

namespace {

// Terminal i is under the vendor driver, a network adapter or a COM port in turn.
std::string MixedScenario(int count) {
  std::vector<std::string> terminals;
  for (int i = 0; i < count; ++i) {
    char serial[17];
    std::snprintf(serial, sizeof serial, "%016X", 0xB000 + i);
    const std::string name = "t" + std::to_string(i);
    switch (i % 3) {
      case 0:
        terminals.push_back(pxt_test::DriverTerminal(name, serial));
        break;
      case 1: {
        char instance[12];
        std::snprintf(instance, sizeof instance, "%04d", i);
        terminals.push_back(pxt_test::NetworkTerminal(
            name, serial,
            std::string(R"({"instance":")") + instance + R"(","dhcp":true,"dhcpServer":"@NET@)" +
                std::to_string(i + 1) + R"("})"));
        break;
      }
      default:
        terminals.push_back(pxt_test::ComTerminal(name, serial, static_cast<unsigned>(i + 1)));
    }
  }
  return pxt_test::Scenario(terminals);
}

void ListAll(benchmark::State& state, int expected) {
  for (auto _ : state) {
    const pxt_test::DeviceList list = pxt_test::FetchDeviceList();
    if (list.result != 0 || static_cast<int>(list.ids.size()) != expected) {
      state.SkipWithError("the list does not hold every terminal");
      break;
    }
    benchmark::DoNotOptimize(list);
  }
  state.counters["terminals"] = static_cast<double>(expected);
}

void InProcess(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  pxt_test::SimAttachments sim(MixedScenario(count));
  if (!sim.Ready()) {
    state.SkipWithError(sim.Error().c_str());
    return;
  }
  ListAll(state, count);
}

void ThroughDaemon(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::string scenario = MixedScenario(count);
  for (std::size_t at = scenario.find("@NET@"); at != std::string::npos; at = scenario.find("@NET@")) {
    scenario.replace(at, 5, "127.0.77.");
  }
  simtest::SimDaemon daemon(VOXA_SIM_EXE, scenario);
  if (!daemon.Ready()) {
    state.SkipWithError("voxa-sim did not start");
    return;
  }
  ListAll(state, count);
}

}  // namespace

BENCHMARK(InProcess)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(ThroughDaemon)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
