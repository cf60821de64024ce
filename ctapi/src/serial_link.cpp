// The serial framing (serial_link.h) over a COM port of the platform layer.
#include "serial_link.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>

#include "ct_errors.h"
#include "platform/comm/serial_port.h"

namespace ctapi {

namespace {

using platform::comm::Clock;
using platform::comm::Deadline;
using platform::comm::PeerClosed;
using platform::comm::SerialPort;
using platform::comm::TimedOut;

// Lines on which an exchange failed and an answer may still be on its way,
// by device path and the time the exchange was given up. They outlive the
// link, so that CT_close and CT_init do not forget them.
class UnsettledLines {
 public:
  void Mark(const std::string& path, Clock::time_point since) {
    std::lock_guard guard(lock_);
    lines_[path] = since;
  }
  std::optional<Clock::time_point> Take(const std::string& path) {
    std::lock_guard guard(lock_);
    auto found = lines_.find(path);
    if (found == lines_.end()) return std::nullopt;
    Clock::time_point since = found->second;
    lines_.erase(found);
    return since;
  }

 private:
  std::mutex lock_;
  std::map<std::string, Clock::time_point> lines_;
};

UnsettledLines& Unsettled() {
  static UnsettledLines lines;
  return lines;
}

class SerialLink final : public Link {
 public:
  SerialLink(std::unique_ptr<SerialPort> port, std::string path, int timeoutMs)
      : port_(std::move(port)), path_(std::move(path)), timeoutMs_(timeoutMs), unsettledSince_(Unsettled().Take(path_)) {}
  ~SerialLink() override {
    if (unsettledSince_) Unsettled().Mark(path_, *unsettledSince_);
  }
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  std::error_code Transmit(std::uint8_t dad, std::uint8_t sad, std::span<const std::uint8_t> command,
                           std::size_t capacity, Answer& answer) override {
    if (command.size() > 0xFFFF) return CtError::Invalid;
    if (hungUp_) return PeerClosed();
    // An answer to an earlier command that was given up may still come: it
    // must not be taken for the answer to this one.
    if (unsettledSince_) {
      if (auto unsettled = SettleLine(*unsettledSince_)) return unsettled;
    }
    unsettledSince_.reset();
    port_->DiscardInput();
    const Deadline deadline = platform::comm::DeadlineAfter(timeoutMs_);
    std::error_code result = port_->WriteAll(Encode(dad, sad, command), deadline);
    if (!result) result = Receive(dad, sad, deadline, capacity, answer);
    if (result && result != CtError::Memory) {
      // A line whose device went away carries no late answer: a terminal
      // plugged in later under the same name starts clean.
      if (port_->HungUp()) hungUp_ = true;
      else unsettledSince_ = Clock::now();
    }
    return result;
  }

 private:
  // Discards input until the line has been quiet for one answer timeout
  // since the failed exchange (or the last byte that came after it). Bounded:
  // a line that never falls quiet fails this exchange too.
  std::error_code SettleLine(Clock::time_point since) {
    const auto quiet = std::chrono::milliseconds(timeoutMs_);
    const auto giveUp = Clock::now() + kSettleBudgetTimeouts * quiet;
    std::array<std::uint8_t, 256> sink{};
    for (;;) {
      auto quietUntil = since + quiet;
      if (Clock::now() >= quietUntil) return {};
      std::size_t got = 0;
      const std::error_code read = Clock::now() < giveUp ? port_->ReadSome(sink, std::min(quietUntil, giveUp), got)
                                                         : CtError::Transmission;  // never quiet
      if (read == TimedOut()) continue;
      if (read) {
        unsettledSince_ = since;
        return read;
      }
      since = Clock::now();
    }
  }

  static std::vector<std::uint8_t> Encode(std::uint8_t dad, std::uint8_t sad, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> frame{kSerialStart, dad, sad, static_cast<std::uint8_t>(data.size() >> 8),
                                    static_cast<std::uint8_t>(data.size() & 0xFF)};
    frame.insert(frame.end(), data.begin(), data.end());
    std::uint8_t check = 0;
    for (std::size_t i = 1; i < frame.size(); ++i) check ^= frame[i];
    frame.push_back(check);
    return frame;
  }

  std::error_code Receive(std::uint8_t dad, std::uint8_t sad, Deadline deadline, std::size_t capacity,
                          Answer& answer) {
    // Line noise before the answer is passed over: the answer begins with
    // STX and the command's two addresses swapped.
    std::array<std::uint8_t, 5> header{};
    if (auto failed = port_->ReadExact(header, deadline)) return failed;
    while (header[0] != kSerialStart || header[1] != sad || header[2] != dad) {
      std::copy(header.begin() + 1, header.end(), header.begin());
      if (auto failed = port_->ReadExact(std::span(header).last(1), deadline)) return failed;
    }
    std::size_t length = (std::size_t{header[3]} << 8) | header[4];
    if (length > capacity) {
      // Read the rest away so the line is clean for the next command.
      port_->Skip(length + 1, deadline);
      return CtError::Memory;
    }
    std::vector<std::uint8_t> data(length + 1);
    if (auto failed = port_->ReadExact(data, deadline)) return failed;
    std::uint8_t check = 0;
    for (std::size_t i = 1; i < header.size(); ++i) check ^= header[i];
    for (std::uint8_t byte : data) check ^= byte;
    if (check != 0) return CtError::Transmission;  // the BCC itself was XORed in: a good frame gives 0
    data.pop_back();
    answer.dad = header[1];
    answer.sad = header[2];
    answer.data = std::move(data);
    return {};
  }

  // How many answer timeouts a line may take to fall quiet.
  static constexpr int kSettleBudgetTimeouts = 3;

  std::unique_ptr<SerialPort> port_;
  std::string path_;
  int timeoutMs_;
  std::optional<Clock::time_point> unsettledSince_;
  bool hungUp_ = false;
};

}  // namespace

std::error_code OpenSerialLink(const std::string& devicePath, int timeoutMs, std::unique_ptr<Link>& link) {
  std::unique_ptr<SerialPort> port;
  if (auto failed = platform::comm::OpenSerialPort(devicePath, port)) return failed;
  link = std::make_unique<SerialLink>(std::move(port), devicePath, timeoutMs);
  return {};
}

}  // namespace ctapi
