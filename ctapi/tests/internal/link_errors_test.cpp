// Below the exports a failure keeps its cause: the library's own results in
// their category, system errors by their number. The exports turn both into
// CT-API results in one place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "ct_errors.h"
#include "platform/devices/error_codes.h"
#include "serial_link.h"
#include "tcp_link.h"

namespace {

using ctapi::CtError;
using platform::SystemError;

// CtResult turns each error_code into one CT-API result: the library's own codes one to one, and
// every system error shown here into CT_ERR_TRANS.
TEST(CtResultTest, EachErrorBecomesItsExportResult) {
  struct Case {
    std::error_code error;
    int result;
  };
  const Case cases[] = {
      {{}, CT_OK},
      {CtError::Invalid, CT_ERR_INVALID},
      {CtError::Terminal, CT_ERR_CT},
      {CtError::Transmission, CT_ERR_TRANS},
      {CtError::Memory, CT_ERR_MEMORY},
      {CtError::Host, CT_ERR_HOST},
      // A line or connection that failed, whatever the system said.
      {SystemError(platform::ERROR_SEM_TIMEOUT), CT_ERR_TRANS},
      {SystemError(platform::ERROR_DEVICE_NOT_CONNECTED), CT_ERR_TRANS},
      {SystemError(platform::ERROR_FILE_NOT_FOUND), CT_ERR_TRANS},
      {SystemError(platform::ERROR_SHARING_VIOLATION), CT_ERR_TRANS},
      {SystemError(platform::ERROR_OUTOFMEMORY), CT_ERR_TRANS},
  };
  for (const Case& c : cases) {
    // Printing category and value names the failing case.
    EXPECT_EQ(ctapi::CtResult(c.error), c.result) << c.error.category().name() << " " << c.error.value();
  }
  // error_code equality compares category as well as value, so a system error numbered like the
  // library's transmission result still differs from it.
  EXPECT_NE(std::error_code(CtError::Transmission), SystemError(static_cast<std::uint32_t>(-CT_ERR_TRANS)))
      << "the library's results and system numbers are told apart";
}

// A pseudo-terminal that nobody answers on.
struct SilentLine {
  // posix_openpt, grantpt and unlockpt must all succeed, in this order, before ptsname names the
  // slave side; on any failure device stays empty and the test stops.
  SilentLine() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) device = ::ptsname(master);
  }
  ~SilentLine() {
    if (master >= 0) ::close(master);
  }
  int master = -1;
  std::string device;
};

TEST(LinkErrorsTest, ASerialLineThatCannotBeUsedSaysWhy) {
  SilentLine line;
  ASSERT_FALSE(line.device.empty());
  std::unique_ptr<ctapi::Link> held;
  // An empty error_code tests false: the open succeeds, and held keeps the line for the sharing
  // case below and for the timeout at the end.
  ASSERT_FALSE(ctapi::OpenSerialLink(line.device, 100, held));

  struct Case {
    const char* what;
    std::string path;
    std::uint32_t error;
  };
  // A path that does not exist, a device that is no serial line, and the line held still open by
  // held each give their own system error.
  const Case cases[] = {
      {"no such device", "/nonexistent/voxa-com", platform::ERROR_FILE_NOT_FOUND},
      {"not a serial line", "/dev/null", platform::ERROR_INVALID_PARAMETER},
      {"held by another user", line.device, platform::ERROR_SHARING_VIOLATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<ctapi::Link> link;
    EXPECT_EQ(ctapi::OpenSerialLink(c.path, 100, link), SystemError(c.error));
    // A failed open leaves the out parameter null.
    EXPECT_EQ(link, nullptr);
  }

  // Nobody answers: the exchange ends at its deadline as a timeout.
  const std::uint8_t command[] = {0x20, 0x13, 0x00, 0x46, 0x00};
  ctapi::Answer answer;
  // The master side is never written, so the 100 ms deadline given at open ends the exchange.
  EXPECT_EQ(held->Transmit(1, 2, command, 258, answer), SystemError(platform::ERROR_SEM_TIMEOUT));
}

TEST(LinkErrorsTest, ATcpTerminalThatCannotBeReachedSaysWhy) {
  ctapi::TcpParams params;
  params.user = "voxa";
  params.password = "swzski";
  struct Case {
    const char* what;
    const char* address;
    std::uint16_t port;
    std::error_code error;
  };
  // An address must be dotted-decimal, so a host name is refused without any lookup, as is port 0,
  // before any connect is tried.
  const Case cases[] = {
      {"not an IPv4 address", "localhost", 9700, CtError::Invalid},
      {"port 0", "127.0.0.1", 0, CtError::Invalid},
      // Port 1 on loopback: nothing listens there without root.
      {"nobody listening", "127.0.0.1", 1, SystemError(platform::ERROR_DEVICE_NOT_CONNECTED)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    params.address = c.address;
    params.port = c.port;
    std::unique_ptr<ctapi::Link> link;
    // A refused connection is reported as a system error, not as CtError::Transmission.
    EXPECT_EQ(ctapi::OpenTcpLink(params, 1000, link), c.error);
    EXPECT_EQ(link, nullptr);
  }
}

}  // namespace
