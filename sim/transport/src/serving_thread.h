// The part every transport shares: a thread that serves until it is told to
// stop, and fd waits that a stop request interrupts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/transport/command_handler.h"

namespace sim::transport {

class ServingThread {
 public:
  ServingThread();
  ~ServingThread();  // Stop()
  ServingThread(const ServingThread&) = delete;
  ServingThread& operator=(const ServingThread&) = delete;

  bool Valid() const { return stopFd_ >= 0; }
  void Start(std::function<void()> body);
  void Stop();

  // False when a stop was requested (or poll failed) before fd got ready.
  bool WaitReadable(int fd) const;
  // Reads what is there (at least one byte); 0 at end of input, -1 on stop or
  // error, kReadIdle when nothing came for idleMs (-1: wait for ever).
  static constexpr long kReadIdle = -2;
  long ReadSome(int fd, std::uint8_t* into, std::size_t capacity, int idleMs = -1) const;
  bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) const;

 private:
  enum class Wait { Ready, Idle, Stopped };
  Wait WaitFor(int fd, short events, int timeoutMs) const;
  int stopFd_ = -1;
  std::thread thread_;
};

// The frame tamper and the handler, guarded so tests may change the tamper
// while the server runs.
class AnswerSource {
 public:
  explicit AnswerSource(CommandHandler handler) : handler_(std::move(handler)) {}
  std::vector<std::uint8_t> Answer(const std::vector<std::uint8_t>& command) const { return handler_(command); }
  void SetTamper(FrameTamper tamper);
  void Tamper(std::vector<std::uint8_t>& frame) const;

 private:
  CommandHandler handler_;
  mutable std::mutex lock_;
  FrameTamper tamper_;
};

std::string ErrnoText(const char* what);

}  // namespace sim::transport
