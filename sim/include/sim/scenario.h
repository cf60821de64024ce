// Scenario files: JSON naming the simulated terminals and their behaviour
// (docs/simulator.md describes every field).
#pragma once

#include <string>

#include "sim/terminal_config.h"

namespace sim {

struct ScenarioResult {
  bool ok = false;
  std::string error;  // names the offending field, e.g. "terminals[1].dfu.transferSize: ..."
  Scenario scenario;
};

// baseDirectory resolves relative "image" paths.
ScenarioResult ParseScenario(const std::string& json, const std::string& baseDirectory);
ScenarioResult LoadScenarioFile(const std::string& path);

}  // namespace sim
