// Test fixture: one simulated terminal reached through CTVOX32, either as a
// COM port (a pseudo-terminal published in a private COM directory) or as
// the network terminal 0x4600 (a TCP listener on loopback).
#pragma once

#include <stdlib.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "ctapi.h"
#include "sim/transport/com_port_directory.h"
#include "sim/transport/serial_port_server.h"
#include "sim/transport/tcp_terminal_server.h"
#include "tcp_credentials.h"

namespace pxt_test {

enum class Attachment { ComPort, Network };

inline const char* AttachmentName(Attachment attachment) {
  return attachment == Attachment::ComPort ? "ComPort" : "Network";
}

class CtApiTerminal {
 public:
  static constexpr std::uint16_t kComPort = 4;
  static constexpr std::uint16_t kNetwork = 0x4600;

  // Answers time out sooner than in use (a silent terminal costs each case
  // this wait), yet late enough for a loaded machine: at 300 ms a 129-byte
  // answer over the pseudo-terminal came too late under two sanitizer suites
  // at once.
  CtApiTerminal(Attachment attachment, sim::transport::CommandHandler handler) {
    ::setenv("VOXA_CTAPI_TIMEOUT_MS", "2000", 1);
    std::string error;
    if (attachment == Attachment::ComPort) {
      std::string pattern = (std::filesystem::temp_directory_path() / "devicelib-com-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) return;
      root_ = pattern;
      comDir_ = sim::transport::ComPortDirectory::Open(root_, &error);
      serial_ = sim::transport::SerialPortServer::Create(std::move(handler), &error);
      if (!comDir_ || !serial_ || !comDir_->Link(kComPort, serial_->DevicePath(), &error)) return;
      ::setenv("VOXA_COM_DIR", root_.c_str(), 1);
      terminalNumber_ = kComPort;
    } else {
      network_ = sim::transport::TcpTerminalServer::Create("127.0.0.1", 0, {"voxa", "swzski"}, std::move(handler),
                                                           &error);
      if (!network_) return;
      // As the lookup fills it: zeroed, then address, port and the credentials setting.
      std::array<std::uint8_t, CT_TCP_PARAMS_SIZE> block{};
      block[CT_TCP_PARAMS_OFFSET_CTN] = 0x00;
      block[CT_TCP_PARAMS_OFFSET_CTN + 1] = 0x46;
      std::memcpy(block.data() + CT_TCP_PARAMS_OFFSET_ADDRESS, "127.0.0.1", 9);
      block[CT_TCP_PARAMS_OFFSET_PORT] = static_cast<std::uint8_t>(network_->Port() & 0xFF);
      block[CT_TCP_PARAMS_OFFSET_PORT + 1] = static_cast<std::uint8_t>(network_->Port() >> 8);
      if (!pxt::WriteTcpCredentials(block.data())) return;
      CT_set_tcp_parms(kNetwork, block.data());
      terminalNumber_ = kNetwork;
    }
  }

  ~CtApiTerminal() {
    serial_.reset();
    network_.reset();
    comDir_.reset();
    if (!root_.empty()) std::filesystem::remove_all(root_);
    ::unsetenv("VOXA_COM_DIR");
    ::unsetenv("VOXA_CTAPI_TIMEOUT_MS");
  }

  bool Ready() const { return terminalNumber_ != 0; }
  std::uint16_t TerminalNumber() const { return terminalNumber_; }

 private:
  std::string root_;
  std::unique_ptr<sim::transport::ComPortDirectory> comDir_;
  std::unique_ptr<sim::transport::SerialPortServer> serial_;
  std::unique_ptr<sim::transport::TcpTerminalServer> network_;
  std::uint16_t terminalNumber_ = 0;
};

}  // namespace pxt_test
