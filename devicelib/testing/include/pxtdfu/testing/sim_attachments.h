// Test fixture: a scenario of simulated terminals installed as the process's
// device bus, with the CT-API side of its COM and network terminals served the
// way CTVOX32 reaches them (pseudo-terminals in a private COM directory, TCP
// listeners on loopback addresses at the terminal port).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ctapi.h"
#include "platform/devices/device_bus.h"
#include "platform/devices/driver_contract.h"
#include "sim/scenario.h"
#include "sim/transport/com_port_directory.h"
#include "sim/transport/ctapi_endpoints.h"
#include "sim/transport/serial_port_server.h"
#include "sim/transport/tcp_terminal_server.h"
#include "sim/virtual_bus.h"

namespace pxt_test {

// A bus in front of the simulator that changes what the system shows, for the
// few conditions a terminal model cannot produce (names the system assigns).
class EditedBus : public platform::DeviceBus {
 public:
  using InterfaceEdit = std::function<void(platform::InterfaceInfo&)>;
  using ReplyEdit = std::function<void(std::uint32_t code, std::vector<std::uint8_t>& reply)>;

  // Every interface the inner bus lists passes through interfaceEdit. replyEdit, when given, may
  // rewrite any successful IoControl reply. All other calls go straight to the inner bus.
  EditedBus(std::shared_ptr<platform::DeviceBus> inner, InterfaceEdit interfaceEdit, ReplyEdit replyEdit = {})
      : inner_(std::move(inner)), interfaceEdit_(std::move(interfaceEdit)), replyEdit_(std::move(replyEdit)) {}

  std::error_code ListInterfaces(const std::string& classGuid, std::vector<platform::InterfaceInfo>& out) override {
    // The edit also runs on whatever was listed when the inner call failed; the status is passed
    // on unchanged.
    const std::error_code status = inner_->ListInterfaces(classGuid, out);
    if (interfaceEdit_) {
      for (auto& info : out) interfaceEdit_(info);
    }
    return status;
  }
  std::error_code Open(const std::string& path, platform::DeviceHandle& handle) override {
    return inner_->Open(path, handle);
  }
  std::error_code IoControl(platform::DeviceHandle handle, std::uint32_t code, const void* input,
                            std::uint32_t inputLength, void* output, std::uint32_t outputCapacity,
                            std::uint32_t& bytesReturned) override {
    const std::error_code status =
        inner_->IoControl(handle, code, input, inputLength, output, outputCapacity, bytesReturned);
    // The reply is copied into a vector so the edit may change its length, then clipped to the
    // caller's capacity: an edit that grows a reply to 40 bytes with a capacity of 32 returns 32
    // bytes.
    if (replyEdit_ && !status && output != nullptr) {
      auto* bytes = static_cast<std::uint8_t*>(output);
      std::vector<std::uint8_t> reply(bytes, bytes + bytesReturned);
      replyEdit_(code, reply);
      bytesReturned = static_cast<std::uint32_t>(std::min<std::size_t>(reply.size(), outputCapacity));
      std::copy(reply.begin(), reply.begin() + bytesReturned, bytes);
    }
    return status;
  }
  std::error_code Close(platform::DeviceHandle handle) override { return inner_->Close(handle); }
  std::error_code QueryRegistryValue(const std::string& keyPath, const std::string& valueName,
                                     platform::RegistryValue& value) override {
    return inner_->QueryRegistryValue(keyPath, valueName, value);
  }
  platform::Subscription Subscribe(const std::string& classGuid, platform::DeviceChangeCallback callback) override {
    return inner_->Subscribe(classGuid, std::move(callback));
  }
  void Unsubscribe(platform::Subscription subscription) override { inner_->Unsubscribe(subscription); }

 private:
  std::shared_ptr<platform::DeviceBus> inner_;
  InterfaceEdit interfaceEdit_;
  ReplyEdit replyEdit_;
};

// Owns a scenario's simulator bus, its serial and TCP servers and a temporary COM directory, and
// installs the bus for the process while it lives.
class SimAttachments {
 public:
  using Wrap = std::function<std::shared_ptr<platform::DeviceBus>(std::shared_ptr<platform::DeviceBus>)>;

  // scenarioJson may say "@NET@" where a loopback network "127.a.b." belongs;
  // each attempt takes a fresh one, so parallel test processes do not meet.
  explicit SimAttachments(const std::string& scenarioJson, Wrap wrap = {}) {
    ::setenv("VOXA_CTAPI_TIMEOUT_MS", "300", 1);
    // Up to eight attempts, each on a fresh loopback net. A failed attempt is stopped, which
    // removes its servers and directory, before the next one starts. When all fail, Ready() is
    // false and Error() holds the last message.
    for (int attempt = 0; attempt < 8; ++attempt) {
      net_ = FreshLoopbackNet();
      if (Start(Substitute(scenarioJson, net_))) break;
      Stop();
    }
    // Only a started bus is installed. wrap can put an EditedBus in front of it, while Bus() still
    // gives the simulator itself.
    if (bus_) platform::InstallBus(wrap ? wrap(bus_) : bus_);
  }

  // The bus is uninstalled first; then the servers, the COM directory and the environment
  // variables are taken down.
  ~SimAttachments() {
    platform::InstallBus(nullptr);
    Stop();
    ::unsetenv("VOXA_CTAPI_TIMEOUT_MS");
  }

  // Not copyable: an instance owns process-wide state, namely the installed bus, environment
  // variables and a temporary directory.
  SimAttachments(const SimAttachments&) = delete;
  SimAttachments& operator=(const SimAttachments&) = delete;

  bool Ready() const { return bus_ != nullptr; }
  const std::string& Error() const { return error_; }
  const std::string& Net() const { return net_; }
  // Valid only when Ready().
  sim::VirtualBus& Bus() { return *bus_; }

  // No handle of a terminal under the vendor driver is left open: each one
  // opens exclusively again.
  bool AllDriverHandlesClosed() {
    // Every interface of both driver classes must open; a list or open error counts as a handle
    // still held. Each probe handle is closed again.
    for (const char* classGuid : {VOXA_GUID_VENDOR_DRIVER, VOXA_GUID_SMARTCARD_READER}) {
      std::vector<platform::InterfaceInfo> interfaces;
      if (bus_->ListInterfaces(classGuid, interfaces)) return false;
      for (const auto& info : interfaces) {
        platform::DeviceHandle handle = platform::kInvalidDevice;
        if (bus_->Open(info.path, handle)) return false;
        bus_->Close(handle);
      }
    }
    return true;
  }

  // No CT-API connection is left open (CT_close fails on a closed terminal).
  bool AllCtApiClosed() const {
    // CT_OK from CT_close means the terminal was still open; the check itself closes any such
    // connection.
    for (std::uint16_t terminal : terminalNumbers_) {
      if (CT_close(terminal) == CT_OK) return false;
    }
    return true;
  }

 private:
  // Example: pid 1000 on the first call gives "127.2.5." (2 + 1000 % 250 = 2, then 1 + 4 % 250 =
  // 5), and the second call gives "127.2.42.". The counter is shared by all instances in the
  // process.
  static std::string FreshLoopbackNet() {
    static std::atomic<unsigned> calls{0};
    const auto pid = static_cast<unsigned>(::getpid());
    const unsigned call = calls++;
    return "127." + std::to_string(2 + pid % 250) + "." + std::to_string(1 + (pid / 250 + call * 37) % 250) + ".";
  }

  static std::string Substitute(std::string text, const std::string& net) {
    // The search resumes after the inserted text, so a net containing the marker is never replaced
    // again; 5 is the marker's length.
    for (std::size_t at = text.find("@NET@"); at != std::string::npos; at = text.find("@NET@", at + net.size())) {
      text.replace(at, 5, net);
    }
    return text;
  }

  bool Start(const std::string& json) {
    const sim::ScenarioResult parsed = sim::ParseScenario(json, ".");
    if (!parsed.ok) {
      error_ = "scenario: " + parsed.error;
      return false;
    }
    sim::VirtualBus::Options options;
    options.busThread = false;
    auto bus = std::make_shared<sim::VirtualBus>(parsed.scenario, options);
    // The COM directory exists before any COM terminal is linked into it.
    if (!OpenComDirectory()) return false;
    // The network terminal number is always probed; the number of each served COM port is added
    // below.
    terminalNumbers_ = {VOXA_CTAPI_NETWORK_CTN};
    // Terminals attached any other way get no server here.
    for (const sim::TerminalConfig& terminal : parsed.scenario.terminals) {
      if (terminal.attach == sim::AttachKind::Com && !ServeComPort(*bus, terminal)) return false;
      if (terminal.attach == sim::AttachKind::Network && !ServeNetwork(*bus, terminal)) return false;
    }
    // bus_ is set only after every terminal is served, so a failed Start leaves Ready() false.
    bus_ = std::move(bus);
    return true;
  }

  bool OpenComDirectory() {
    // mkdtemp fills in the XXXXXX in place, so pattern becomes the path of the created directory.
    std::string pattern = (std::filesystem::temp_directory_path() / "enumeration-com-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      error_ = "cannot create the COM directory";
      return false;
    }
    // comRoot_ is set before the directory is opened, so Stop removes it even when the open fails.
    comRoot_ = pattern;
    comDirectory_ = sim::transport::ComPortDirectory::Open(comRoot_, &error_);
    if (!comDirectory_) return false;
    ::setenv("VOXA_COM_DIR", comRoot_.c_str(), 1);
    return true;
  }

  bool ServeComPort(sim::VirtualBus& bus, const sim::TerminalConfig& terminal) {
    // The server answers with this terminal's CT-API handler and is linked under the terminal's
    // COM port number, which is also recorded for AllCtApiClosed.
    auto server = sim::transport::SerialPortServer::Create(bus.CtApiHandler(terminal.name), &error_);
    if (!server) return false;
    const auto port = static_cast<std::uint16_t>(terminal.comPort);
    if (!comDirectory_->Link(port, server->DevicePath(), &error_)) return false;
    serialServers_.push_back(std::move(server));
    terminalNumbers_.push_back(port);
    return true;
  }

  bool ServeNetwork(sim::VirtualBus& bus, const sim::TerminalConfig& terminal) {
    const std::string address = terminal.NetworkTerminalAddress();
    if (address.empty()) return true;  // no address to listen on: the lookups must not find it
    // The terminal accepts what a simulated one accepts: its factory values
    // unless the test set the library's credentials otherwise.
    auto server = sim::transport::TcpTerminalServer::Create(address, sim::transport::kTerminalTcpPort,
                                                            sim::transport::TerminalCredentialsFromEnvironment(),
                                                            bus.CtApiHandler(terminal.name), &error_);
    // A listener that cannot start fails the whole attempt, and the constructor then retries on
    // another net.
    if (!server) return false;
    networkServers_.push_back(std::move(server));
    return true;
  }

  // Can run more than once: comRoot_ is cleared once it is removed, and removal errors are
  // ignored.
  void Stop() {
    serialServers_.clear();
    networkServers_.clear();
    comDirectory_.reset();
    bus_.reset();
    if (!comRoot_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(comRoot_, ignored);
      comRoot_.clear();
    }
    ::unsetenv("VOXA_COM_DIR");
  }

  // The loopback net of the current attempt, in the form "127.a.b.".
  std::string net_;
  // The message of the last failure, set by Start and by the transport factories it calls.
  std::string error_;
  std::string comRoot_;
  std::unique_ptr<sim::transport::ComPortDirectory> comDirectory_;
  std::vector<std::unique_ptr<sim::transport::SerialPortServer>> serialServers_;
  std::vector<std::unique_ptr<sim::transport::TcpTerminalServer>> networkServers_;
  // The CT-API terminal numbers that AllCtApiClosed probes.
  std::vector<std::uint16_t> terminalNumbers_;
  // Null until an attempt starts; Ready() tests it.
  std::shared_ptr<sim::VirtualBus> bus_;
};

}  // namespace pxt_test
