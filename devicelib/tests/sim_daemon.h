// Test fixture: a voxa-sim daemon started as a child process with a scenario
// file, its client bus installed as the process's device bus and its COM
// directory as the CT-API library's (network terminals listen on their own
// loopback addresses).
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/devices/device_bus.h"
#include "platform/devices/sim_client_bus.h"

namespace pxt_test {

class SimDaemon {
 public:
  SimDaemon(const std::string& executable, const std::string& scenarioJson) {
    std::string pattern = (std::filesystem::temp_directory_path() / "enumeration-daemon-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    const std::string scenario = root_ + "/scenario.json";
    std::ofstream(scenario) << scenarioJson;
    const std::string socket = root_ + "/voxa-sim.sock";
    const std::string comDirectory = root_ + "/com";
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[0]);
      ::execl(executable.c_str(), executable.c_str(), "--scenario", scenario.c_str(), "--socket", socket.c_str(),
              "--com-dir", comDirectory.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    output_ = ::fdopen(fds[0], "r");
    char line[256] = {};
    if (output_ == nullptr || std::fgets(line, sizeof line, output_) == nullptr || std::string(line) != "ready\n") {
      return;
    }
    ::setenv("VOXA_COM_DIR", comDirectory.c_str(), 1);
    bus_ = platform::CreateSimClientBus(socket);
    if (bus_) platform::InstallBus(bus_);
  }

  ~SimDaemon() {
    platform::InstallBus(nullptr);
    bus_.reset();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ != nullptr) ::fclose(output_);
    ::unsetenv("VOXA_COM_DIR");
    if (!root_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(root_, ignored);
    }
  }

  SimDaemon(const SimDaemon&) = delete;
  SimDaemon& operator=(const SimDaemon&) = delete;

  bool Ready() const { return bus_ != nullptr; }
  // The daemon's socket, for its ctl commands; its scratch folder.
  std::string Socket() const { return root_ + "/voxa-sim.sock"; }
  const std::string& Root() const { return root_; }

 private:
  std::string root_;
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
  std::shared_ptr<platform::DeviceBus> bus_;
};

}  // namespace pxt_test
