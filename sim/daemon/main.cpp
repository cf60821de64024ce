// voxa-sim: serves the simulated terminals of a scenario over a Unix socket
// (the `sim:PATH` backend of VOXA_DEVICE_BUS), or sends it control commands.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "ctl.h"
#include "server.h"
#include "sim/scenario.h"
#include "sim/virtual_bus.h"

namespace {

const char kUsage[] =
    "usage: voxa-sim --scenario FILE --socket PATH\n"
    "       voxa-sim ctl --socket PATH plug NAME | unplug NAME | state NAME | image NAME FILE | watch\n";

int stopPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const char byte = 1;
  // Nothing else is safe in a signal handler; the main loop sees the pipe.
  [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &byte, 1);
}

int Serve(const std::string& scenarioPath, const std::string& socketPath) {
  const sim::ScenarioResult loaded = sim::LoadScenarioFile(scenarioPath);
  if (!loaded.ok) {
    std::fprintf(stderr, "voxa-sim: scenario \"%s\": %s\n", scenarioPath.c_str(), loaded.error.c_str());
    return 2;
  }
  if (::pipe2(stopPipe, O_CLOEXEC) != 0) {
    std::perror("voxa-sim: pipe");
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  sim::VirtualBus bus(loaded.scenario);
  int result = 0;
  {
    sim::Server server(bus);
    const std::string error = server.Listen(socketPath);
    if (!error.empty()) {
      std::fprintf(stderr, "voxa-sim: %s\n", error.c_str());
      result = 1;
    } else {
      std::printf("ready\n");
      std::fflush(stdout);
      server.Run(stopPipe[0]);
    }
  }
  ::close(stopPipe[0]);
  ::close(stopPipe[1]);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "ctl") return sim::RunCtl({args.begin() + 1, args.end()});
  std::string scenario, socketPath;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--scenario" && i + 1 < args.size()) {
      scenario = args[++i];
    } else if (args[i] == "--socket" && i + 1 < args.size()) {
      socketPath = args[++i];
    } else {
      std::fprintf(stderr, "voxa-sim: unexpected argument \"%s\"\n%s", args[i].c_str(), kUsage);
      return 2;
    }
  }
  if (scenario.empty() || socketPath.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return Serve(scenario, socketPath);
}
