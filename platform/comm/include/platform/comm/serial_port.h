// A serial line (a COM port: a USB virtual COM port, or a pseudo-terminal
// that plays one), held exclusively, raw 8N1 at 115200 baud. Modem lines are
// neither set nor read: the terminals need none, and virtual ports may not
// have them.
#pragma once

#include <memory>
#include <string>

#include "platform/comm/byte_stream.h"

namespace platform::comm {

class SerialPort : public ByteStream {
 public:
  // Drops whatever input has arrived and not been read.
  virtual void DiscardInput() = 0;
  // True when the line's device has gone (unplugged, or the far end of a
  // pseudo-terminal closed): no byte will ever come.
  virtual bool HungUp() = 0;
};

// Opens the device exclusively and sets the line up; input and output
// queues start empty. The system error when it cannot (ERROR_SHARING_VIOLATION
// or ERROR_ACCESS_DENIED for a port that another program holds).
std::error_code OpenSerialPort(const std::string& devicePath, std::unique_ptr<SerialPort>& port);

// The device path of COM port n on this system, before any setting.
std::string SystemComPortPath(std::uint16_t number);

}  // namespace platform::comm
