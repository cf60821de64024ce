// A simulated terminal on a serial line: a pseudo-terminal pair in raw mode
// whose slave side is the "COM port" a host program opens.
//
// Frame, both directions: STX 0x02, DAD, SAD, LEN (2 bytes, big-endian, the
// number of DATA bytes), DATA, BCC (XOR of DAD through the last DATA byte).
// A frame with a bad BCC gets no answer; the server looks for the next STX.
// So does a LEN longer than any command, and a frame left incomplete once the
// line has been idle for a moment: one broken host frame never deafens it.
#pragma once

#include <memory>
#include <string>

#include "sim/transport/command_handler.h"

namespace sim::transport {

class SerialPortServer {
 public:
  // Opens the pair and starts serving; nullptr with *error set on failure.
  static std::unique_ptr<SerialPortServer> Create(CommandHandler handler, std::string* error);
  ~SerialPortServer();
  SerialPortServer(const SerialPortServer&) = delete;
  SerialPortServer& operator=(const SerialPortServer&) = delete;

  // The slave device, e.g. /dev/pts/7.
  const std::string& DevicePath() const;
  void SetFrameTamper(FrameTamper tamper);

  struct State;

 private:
  explicit SerialPortServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace sim::transport
