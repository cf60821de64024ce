// Every code an export returns comes out of its error code unchanged, and
// each space keeps its own numbers: a library code never reads as a system
// error of the same low bits.
#include "upgrade_errors.h"

#include <gtest/gtest.h>

#include "platform/devices/error_codes.h"

namespace pxt {
namespace {

struct ExportedCase {
  std::error_code error;
  std::uint32_t number;
};

TEST(ResultCodes, EachErrorBecomesItsExportedNumberAndBack) {
  const ExportedCase cases[] = {
      {{}, 0},
      {UpgradeError::Host, 0xDF550001u},
      {UpgradeError::Argument, 0xDF550002u},
      {UpgradeError::NoDevice, 0xDF550003u},
      {UpgradeError::Vendor, 0xDF550004u},
      {UpgradeError::Connect, 0xDF550006u},
      {UpgradeError::Descriptor, 0xDF550007u},
      {UpgradeError::NoDownload, 0xDF550008u},
      {UpgradeError::NoUpload, 0xDF550009u},
      {UpgradeError::Removed, 0xDF55000Au},
      {UpgradeError::Crc, 0xDF55000Du},
      {UpgradeError::Busy, 0xDF55000Fu},
      {UpgradeError::StopRefused, 0xDF550010u},
      {platform::SystemError(platform::ERROR_INVALID_FUNCTION), 1},
      {platform::SystemError(platform::ERROR_ACCESS_DENIED), 5},
      {platform::SystemError(platform::ERROR_OUTOFMEMORY), 14},
      {platform::SystemError(platform::ERROR_FILE_EXISTS), 80},
      {platform::SystemError(platform::ERROR_INVALID_ADDRESS), 487},
      {platform::SystemError(platform::ERROR_FILE_INVALID), 1006},
      {platform::SystemError(platform::ERROR_DEVICE_NOT_CONNECTED), 1167},
  };
  for (const ExportedCase& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(ExportedCode(c.error), c.number);
    EXPECT_EQ(CodeOfExported(c.number), c.error);
  }
}

TEST(ResultCodes, SpacesDoNotMeetOnEqualLowBits) {
  const std::error_code library = UpgradeError::Host;  // 0xDF550001
  const std::error_code system = platform::SystemError(1);
  EXPECT_NE(library, system);
  EXPECT_TRUE(library);
  EXPECT_TRUE(system);
  EXPECT_FALSE(platform::SystemError(0));
}

}  // namespace
}  // namespace pxt
