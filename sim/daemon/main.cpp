// voxa-sim: serves the simulated terminals of a scenario over a Unix socket
// (the `sim:PATH` backend of VOXA_DEVICE_BUS) and/or loopback TCP
// (`sim:tcp:127.0.0.1:PORT`), or sends it control commands.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ctl.h"
#include "platform/devices/sim_client_wire.h"
#include "server.h"
#include "sim/scenario.h"
#include "sim/transport/ctapi_endpoints.h"
#include "sim/virtual_bus.h"
#include "voxa/version.h"

namespace {

// Printed with exit code 2 when arguments are missing or unknown.
const char kUsage[] =
    "usage: voxa-sim --scenario FILE [--socket PATH] [--listen-tcp 127.0.0.1:PORT] [--com-dir DIR]\n"
    "       (at least one of --socket and --listen-tcp; port 0: the system chooses)\n"
    "       voxa-sim ctl --socket PATH plug NAME | unplug NAME | state NAME | image NAME FILE | watch\n"
    "       voxa-sim --version\n";

// The signal handler writes to the write end, and Server::Run polls the read end. Both stay -1
// until Serve creates the pipe.
int stopPipe[2] = {-1, -1};

// Writes a single byte. The result is ignored because the handler has no way to report it.
void OnStopSignal(int) {
  const char byte = 1;
  // Nothing else is safe in a signal handler; the main loop sees the pipe.
  [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &byte, 1);
}

// The CT-API side of the "com" and "network" terminals; it serves until it goes.
std::unique_ptr<sim::transport::CtApiEndpoints> StartCtApi(const sim::Scenario& scenario, sim::VirtualBus& bus,
                                                           const std::optional<std::string>& comDir) {
  // One endpoint is built per com or network terminal, and other attach kinds are skipped. Com
  // endpoints carry the configured port number, network endpoints port 0 and their address.
  std::vector<sim::transport::CtApiEndpoint> endpoints;
  for (const sim::TerminalConfig& terminal : scenario.terminals) {
    if (terminal.attach == sim::AttachKind::Com) {
      const auto port = static_cast<std::uint16_t>(terminal.comPort);
      endpoints.push_back({terminal.name, port, {}, bus.CtApiHandler(terminal.name)});
    } else if (terminal.attach == sim::AttachKind::Network) {
      endpoints.push_back({terminal.name, 0, terminal.NetworkTerminalAddress(), bus.CtApiHandler(terminal.name)});
    }
  }
  std::vector<std::string> notes;
  std::string error;
  // Returns null on failure and fills error. Notes are printed in either case.
  auto started =
      sim::transport::CtApiEndpoints::Start(endpoints, comDir, sim::transport::kTerminalTcpPort, &notes, &error);
  for (const std::string& note : notes) std::fprintf(stderr, "voxa-sim: %s\n", note.c_str());
  if (!started) std::fprintf(stderr, "voxa-sim: COM directory %s\n", error.c_str());
  return started;
}

int Serve(const std::string& scenarioPath, const std::string& socketPath,
          const std::optional<platform::simwire::LoopbackEndpoint>& tcp, const std::optional<std::string>& comDir) {
  // A bad scenario exits with 2 before any pipe, signal handler or socket is set up.
  const sim::ScenarioResult loaded = sim::LoadScenarioFile(scenarioPath);
  if (!loaded.ok) {
    std::fprintf(stderr, "voxa-sim: scenario \"%s\": %s\n", scenarioPath.c_str(), loaded.error.c_str());
    return 2;
  }
  if (::pipe2(stopPipe, O_CLOEXEC) != 0) {
    std::perror("voxa-sim: pipe");
    return 1;
  }
  // sa_flags is zero, so SA_RESTART is not set and a signal interrupts poll. Run treats EINTR as a
  // reason to poll again.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  // With SIGPIPE ignored, writing to a client that has gone returns an error instead of ending the
  // daemon.
  std::signal(SIGPIPE, SIG_IGN);

  sim::VirtualBus bus(loaded.scenario);
  auto ctApi = StartCtApi(loaded.scenario, bus, comDir);
  // If the CT-API endpoints fail to start, no listener is opened and the exit code is 1.
  int result = ctApi ? 0 : 1;
  if (ctApi) {
    sim::Server server(bus);
    std::string bound;
    // The Unix socket is tried first. TCP is tried only if that succeeded or no socket was asked
    // for, so the first error is the one reported.
    std::string error = socketPath.empty() ? std::string() : server.Listen(socketPath);
    if (error.empty() && tcp) error = server.ListenTcp(*tcp, &bound);
    if (!error.empty()) {
      std::fprintf(stderr, "voxa-sim: %s\n", error.c_str());
      result = 1;
    } else {
      if (tcp) std::printf("tcp %s\n", bound.c_str());  // the port the system chose for port 0
      // Printed only after every listener is bound, so a supervising process can wait for it. The
      // tcp line comes before it.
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
  // ctl is dispatched before option parsing. --version counts only when it is the sole argument.
  if (!args.empty() && args[0] == "ctl") return sim::RunCtl({args.begin() + 1, args.end()});
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("voxa-sim %s\n", VOXA_VERSION);
    return 0;
  }
  std::string scenario, socketPath;
  std::optional<platform::simwire::LoopbackEndpoint> tcp;
  std::optional<std::string> comDir;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--scenario" && i + 1 < args.size()) {
      scenario = args[++i];
    } else if (args[i] == "--socket" && i + 1 < args.size()) {
      socketPath = args[++i];
    } else if (args[i] == "--listen-tcp" && i + 1 < args.size()) {
      std::string error;
      // Emplaced first so the parser can write into it. A parse error exits with 2.
      tcp.emplace();
      if (!platform::simwire::ParseLoopbackEndpoint(args[++i], true, &*tcp, &error)) {
        std::fprintf(stderr, "voxa-sim: --listen-tcp %s\n", error.c_str());
        return 2;
      }
    } else if (args[i] == "--com-dir" && i + 1 < args.size()) {
      comDir = args[++i];
    } else {
      std::fprintf(stderr, "voxa-sim: unexpected argument \"%s\"\n%s", args[i].c_str(), kUsage);
      return 2;
    }
  }
  // A scenario is required, together with at least one of the Unix socket and the TCP endpoint.
  if (scenario.empty() || (socketPath.empty() && !tcp)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return Serve(scenario, socketPath, tcp, comDir);
}
