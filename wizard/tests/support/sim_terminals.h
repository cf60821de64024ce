// Simulated terminals for the wizard's tests: a scenario's VirtualBus
// installed as the process's device bus, with the CT-API side of its COM
// terminals on pseudo-terminals published in a private COM directory (the
// CT-API library finds them through VOXA_COM_DIR). Network terminals are
// listed from their registry values; their TCP side is not served here, so
// parallel test processes never compete for a terminal port.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/transport/ctapi_endpoints.h"
#include "sim/virtual_bus.h"

namespace wizard::testing {

class SimTerminals {
 public:
  // scenarioJson in the simulator's scenario format; baseDirectory resolves
  // its relative image paths.
  explicit SimTerminals(const std::string& scenarioJson, const std::string& baseDirectory = ".");
  static std::unique_ptr<SimTerminals> FromFile(const std::string& scenarioPath);
  ~SimTerminals();
  SimTerminals(const SimTerminals&) = delete;
  SimTerminals& operator=(const SimTerminals&) = delete;

  bool Ready() const { return bus_ != nullptr && error_.empty(); }
  const std::string& Error() const { return error_; }
  sim::VirtualBus& Bus() { return *bus_; }

 private:
  std::shared_ptr<sim::VirtualBus> bus_;
  std::string comDirectory_;
  std::unique_ptr<sim::transport::CtApiEndpoints> ctApi_;
  std::string error_;
};

// Scenario text builders: one terminal ({"name", "serial", "firmware"} plus
// further fields as JSON members), the whole scenario, and bytes as hex text.
std::string TerminalJson(const std::string& name, const std::string& serial, const std::string& fields = "");
std::string ScenarioJson(const std::vector<std::string>& terminals);
std::string HexText(const std::string& bytes);

}  // namespace wizard::testing
