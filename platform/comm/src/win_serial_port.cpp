// A COM port on Windows: the system's serial driver, opened without sharing,
// with overlapped reads and writes so that every wait ends at our deadline.
// The error codes of windows.h are the system's numbers, as the product's.
#include "platform/devices/error_codes.h"  // before windows.h, whose macros share its names

#include <windows.h>

#include <algorithm>

#include "platform/comm/serial_port.h"

namespace platform::comm {
namespace {

// Milliseconds left before the deadline, at most limit.
DWORD MillisecondsLeft(Deadline deadline, DWORD limit) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<DWORD>(std::min<long long>(left, limit));
}

// Errors with which a port answers once its device has gone: a USB virtual
// COM port unplugged (which drivers report in several ways), or a line
// whose far end closed.
bool DeviceGone(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_NOT_READY:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_OPERATION_ABORTED:
    case ERROR_IO_DEVICE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
      return true;
    default:
      return false;
  }
}

// An OVERLAPPED with its own manual-reset event.
class Overlapped {
 public:
  Overlapped() { overlapped_.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~Overlapped() {
    if (overlapped_.hEvent != nullptr) ::CloseHandle(overlapped_.hEvent);
  }
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;
  bool Valid() const { return overlapped_.hEvent != nullptr; }
  OVERLAPPED* Get() { return &overlapped_; }

 private:
  OVERLAPPED overlapped_{};
};

class ComPort final : public SerialPort {
 public:
  explicit ComPort(HANDLE handle) : handle_(handle) {}
  ~ComPort() override { ::CloseHandle(handle_); }
  ComPort(const ComPort&) = delete;
  ComPort& operator=(const ComPort&) = delete;

  std::error_code WriteAll(std::span<const std::uint8_t> data, Deadline deadline) override {
    while (!data.empty()) {
      DWORD written = 0;
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 16));
      if (auto failed = Transfer(false, const_cast<std::uint8_t*>(data.data()), chunk, deadline, written))
        return failed;
      if (written == 0) return TimedOut();  // the driver's own write timeout
      data = data.subspan(written);
    }
    return {};
  }

  std::error_code ReadSome(std::span<std::uint8_t> data, Deadline deadline, std::size_t& got) override {
    got = 0;
    for (;;) {
      const DWORD left = MillisecondsLeft(deadline, MAXDWORD - 1);
      if (left == 0) return TimedOut();
      // A read returns as soon as a byte is there, with all that has come,
      // or after `left` milliseconds with nothing.
      COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, left, 0, 0};
      if (!::SetCommTimeouts(handle_, &timeouts)) return Failure(::GetLastError());
      DWORD read = 0;
      const auto size = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 16));
      const std::error_code failed = Transfer(true, data.data(), size, deadline, read);
      // Windows ends a read that timed out with success and no bytes; Wine
      // fails it with ERROR_TIMEOUT. Either way nothing has come yet.
      if (failed == SystemError(ERROR_TIMEOUT) || (!failed && read == 0)) continue;
      if (failed) return failed;
      got = read;
      return {};
    }
  }

  void DiscardInput() override { ::PurgeComm(handle_, PURGE_RXCLEAR); }
  bool HungUp() override { return gone_; }

 private:
  std::error_code Failure(DWORD error) {
    if (!DeviceGone(error)) return SystemError(error);
    gone_ = true;
    return PeerClosed();
  }

  // One overlapped read or write, waited for until the deadline and a little
  // more, so that the driver's own read timeout ends a read first. A driver
  // that does not honour the timeouts (Wine's on a pseudo-terminal keeps a
  // read with nothing open) has the transfer cancelled at that point.
  std::error_code Transfer(bool read, std::uint8_t* data, DWORD size, Deadline deadline, DWORD& done) {
    done = 0;
    Overlapped overlapped;
    if (!overlapped.Valid()) return SystemError(::GetLastError());
    const BOOL finished = read ? ::ReadFile(handle_, data, size, nullptr, overlapped.Get())
                               : ::WriteFile(handle_, data, size, nullptr, overlapped.Get());
    if (!finished) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_IO_PENDING) return Failure(error);
      constexpr DWORD kGraceMs = 200;
      const DWORD wait = ::WaitForSingleObject(overlapped.Get()->hEvent, MillisecondsLeft(deadline, MAXDWORD - 1 - kGraceMs) + kGraceMs);
      if (wait != WAIT_OBJECT_0) {
        ::CancelIoEx(handle_, overlapped.Get());
        // The transfer must be over before its buffer and event go.
        ::GetOverlappedResult(handle_, overlapped.Get(), &done, TRUE);
        return done > 0 ? std::error_code() : TimedOut();
      }
    }
    if (!::GetOverlappedResult(handle_, overlapped.Get(), &done, TRUE)) return Failure(::GetLastError());
    return {};
  }

  HANDLE handle_;
  bool gone_ = false;
};

}  // namespace

std::error_code OpenSerialPort(const std::string& devicePath, std::unique_ptr<SerialPort>& port) {
  // No sharing: a COM port belongs to one user at a time.
  const HANDLE handle = ::CreateFileA(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return SystemError(::GetLastError());
  auto opened = std::make_unique<ComPort>(handle);
  // Raw 8N1 at the line speed of the terminals' serial interface (a USB
  // virtual COM port ignores the speed), no flow control, no character
  // replaced or dropped.
  DCB line{};
  line.DCBlength = sizeof line;
  if (!::GetCommState(handle, &line)) return SystemError(::GetLastError());
  line.BaudRate = CBR_115200;
  line.ByteSize = 8;
  line.Parity = NOPARITY;
  line.StopBits = ONESTOPBIT;
  line.fBinary = TRUE;
  line.fParity = FALSE;
  line.fOutxCtsFlow = FALSE;
  line.fOutxDsrFlow = FALSE;
  line.fDtrControl = DTR_CONTROL_ENABLE;
  line.fDsrSensitivity = FALSE;
  line.fOutX = FALSE;
  line.fInX = FALSE;
  line.fErrorChar = FALSE;
  line.fNull = FALSE;
  line.fRtsControl = RTS_CONTROL_ENABLE;
  line.fAbortOnError = FALSE;
  if (!::SetCommState(handle, &line)) return SystemError(::GetLastError());
  ::PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
  port = std::move(opened);
  return {};
}

std::string SystemComPortPath(std::uint16_t number) { return "\\\\.\\COM" + std::to_string(number); }

}  // namespace platform::comm
