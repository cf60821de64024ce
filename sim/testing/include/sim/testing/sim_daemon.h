// Test fixture: a voxa-sim daemon started as a child process with a scenario
// file, its client bus installed as the process's device bus and its COM
// directory as the CT-API library's (network terminals listen on their own
// loopback addresses).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/devices/device_bus.h"
#include "sim/testing/sim_ctl.h"
#include "sim/testing/sim_process.h"

namespace simtest {

class SimDaemon {
 public:
  SimDaemon(const std::string& executable, const std::string& scenarioJson);
  ~SimDaemon();

  SimDaemon(const SimDaemon&) = delete;
  SimDaemon& operator=(const SimDaemon&) = delete;

  bool Ready() const { return bus_ != nullptr; }
  // The client bus installed while the daemon runs.
  const std::shared_ptr<platform::DeviceBus>& Bus() const { return bus_; }
  // The daemon's socket, for its ctl commands; its scratch folder.
  std::string Socket() const { return root_ + "/voxa-sim.sock"; }
  const std::string& Root() const { return root_; }

  // `voxa-sim ctl` to this daemon: run now, or as a line for sh.
  CtlOutput Ctl(const std::vector<std::string>& arguments) const { return RunSimCtl(executable_, Socket(), arguments); }
  std::string CtlCommandLine(const std::vector<std::string>& arguments) const {
    return SimCtlCommandLine(executable_, Socket(), arguments);
  }

 private:
  std::string executable_;
  std::string root_;
  std::unique_ptr<SimProcess> process_;
  std::shared_ptr<platform::DeviceBus> bus_;
};

}  // namespace simtest
