/*
 * Starts the simulator executable in a fresh temporary folder that holds its scenario, socket and
 * com directory, and waits for its "ready" line. Only then does it point VOXA_COM_DIR at that com
 * directory and install a client bus on the socket as the platform bus. Each step runs only if the
 * one before it succeeded. The destructor undoes them in reverse: it uninstalls the bus, stops the
 * child with SIGTERM, removes the variable and deletes the folder.
 */
#include "sim/testing/sim_daemon.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/devices/sim_client_bus.h"

namespace simtest {

SimDaemon::SimDaemon(const std::string& executable, const std::string& scenarioJson) : executable_(executable) {
  std::string pattern = (std::filesystem::temp_directory_path() / "enumeration-daemon-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place; on failure root_ stays empty and nothing else is set up.
  if (::mkdtemp(pattern.data()) == nullptr) return;
  root_ = pattern;
  const std::string scenario = root_ + "/scenario.json";
  std::ofstream(scenario) << scenarioJson;
  const std::string socket = Socket();
  const std::string comDirectory = root_ + "/com";
  process_ = std::make_unique<SimProcess>(
      executable, std::vector<std::string>{"--scenario", scenario, "--socket", socket, "--com-dir", comDirectory});
  if (!process_->Started() || process_->ReadLine() != "ready\n") return;
  ::setenv("VOXA_COM_DIR", comDirectory.c_str(), 1);
  bus_ = platform::CreateSimClientBus(socket);
  if (bus_) platform::InstallBus(bus_);
}

SimDaemon::~SimDaemon() {
  platform::InstallBus(nullptr);
  bus_.reset();
  if (process_) process_->Stop(SIGTERM);
  process_.reset();
  ::unsetenv("VOXA_COM_DIR");
  if (!root_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
}

}  // namespace simtest
