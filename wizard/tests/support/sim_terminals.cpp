/*
 * Builds simulated terminals from a scenario. The constructor parses the JSON, creates a private
 * temporary COM directory and a VirtualBus, serves the CT-API side of each COM-attached terminal
 * in that directory, publishes the directory in VOXA_COM_DIR and installs the bus as the process's
 * device bus. A failure is recorded in error_ and stops the setup, so later steps are not done.
 * The destructor undoes the steps in reverse order, but clears the bus and the variable only while
 * they still belong to this instance.
 */
#include "support/sim_terminals.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/devices/device_bus.h"
#include "sim/scenario.h"

namespace wizard::testing {

SimTerminals::SimTerminals(const std::string& scenarioJson, const std::string& baseDirectory) {
  const sim::ScenarioResult parsed = sim::ParseScenario(scenarioJson, baseDirectory);
  if (!parsed.ok) {
    error_ = "scenario: " + parsed.error;
    return;
  }
  // mkdtemp rewrites the trailing XXXXXX in place, so the buffer must be writable, and afterwards
  // pattern holds the created directory's name.
  std::string pattern = (std::filesystem::temp_directory_path() / "wizard-com-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = "cannot create the COM directory";
    return;
  }
  comDirectory_ = pattern;
  bus_ = std::make_shared<sim::VirtualBus>(parsed.scenario);
  std::vector<sim::transport::CtApiEndpoint> endpoints;
  for (const sim::TerminalConfig& terminal : parsed.scenario.terminals) {
    // Only COM-attached terminals get a CT-API endpoint; the others are reachable on the bus only.
    if (terminal.attach != sim::AttachKind::Com) continue;
    endpoints.push_back({terminal.name, static_cast<std::uint16_t>(terminal.comPort), {},
                         bus_->CtApiHandler(terminal.name)});
  }
  std::vector<std::string> notes;
  ctApi_ = sim::transport::CtApiEndpoints::Start(endpoints, comDirectory_, sim::transport::kTerminalTcpPort,
                                                 &notes, &error_);
  // Without endpoints the setup stops here: neither VOXA_COM_DIR nor the bus is installed.
  if (!ctApi_) return;
  for (const std::string& note : notes) {
    // Any note containing "not available" becomes the error, so Ready() is false even though the
    // bus gets installed; the last such note wins.
    if (note.find("not available") != std::string::npos) error_ = note;
  }
  ::setenv("VOXA_COM_DIR", comDirectory_.c_str(), 1);
  platform::InstallBus(bus_);
}

std::unique_ptr<SimTerminals> SimTerminals::FromFile(const std::string& scenarioPath) {
  std::ifstream file(scenarioPath);
  std::stringstream text;
  text << file.rdbuf();
  // An unreadable file passes empty text to the parser; relative image paths resolve against the
  // scenario file's folder.
  return std::make_unique<SimTerminals>(text.str(), std::filesystem::path(scenarioPath).parent_path().string());
}

SimTerminals::~SimTerminals() {
  // Leave alone what a newer instance installed.
  if (bus_ && platform::CurrentBus() == bus_) platform::InstallBus(nullptr);
  ctApi_.reset();  // its serving threads call into the bus
  bus_.reset();
  if (!comDirectory_.empty()) {
    const char* setting = std::getenv("VOXA_COM_DIR");
    // The variable is removed only while it still names this instance's directory.
    if (setting != nullptr && comDirectory_ == setting) ::unsetenv("VOXA_COM_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(comDirectory_, ignored);
  }
}

std::string TerminalJson(const std::string& name, const std::string& serial, const std::string& fields) {
  std::string text = R"({"name":")" + name + R"(","serial":")" + serial + '"';
  // "3.20" is added only when fields has no "firmware" member, e.g. TerminalJson("desk", "42")
  // gives {"name":"desk","serial":"42","firmware":"3.20"}.
  if (fields.find(R"("firmware")") == std::string::npos) text += R"(,"firmware":"3.20")";
  if (!fields.empty()) text += "," + fields;
  return text + "}";
}

std::string ScenarioJson(const std::vector<std::string>& terminals) {
  std::string text = R"({"terminals":[)";
  for (std::size_t i = 0; i < terminals.size(); ++i) text += (i == 0 ? "" : ",") + terminals[i];
  return text + "]}";
}

std::string HexText(const std::string& bytes) {
  std::string hex;
  char digits[3];
  for (char byte : bytes) {
    // The buffer holds two digits plus the terminator; the unsigned cast keeps high bytes from
    // sign-extending, so "\xFF" becomes "FF".
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(byte));
    hex += digits;
  }
  return hex;
}

}  // namespace wizard::testing
