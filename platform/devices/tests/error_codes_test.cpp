/*
 * Checks ErrorFromErrno against a table of errno values and the codes they map to. Several errno
 * values share one code, 0 stays 0, and both EDOM and the unlisted value -5 come out as 31.
 */
#include "platform/devices/error_codes.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace platform {
namespace {

TEST(ErrorFromErrno, MapsEachErrnoFamilyToItsSystemCode) {
  struct Case {
    int errnoValue;
    std::uint32_t code;
  };
  const Case cases[] = {
      {0, 0},         {ENOENT, 2},      {ENOTDIR, 2},   {EACCES, 5},       {EPERM, 5},
      {ENOMEM, 14},   {EBUSY, 32},      {EEXIST, 80},   {EINVAL, 87},      {ERANGE, 122},
      {EFAULT, 487},  {EFBIG, 1006},    {ENODEV, 1167}, {ENXIO, 1167},     {ECONNRESET, 1167},
      {EPIPE, 1167},  {EDOM, 31},       {-5, 31},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorFromErrno(c.errnoValue), c.code) << "errno " << c.errnoValue;
  }
}

}  // namespace
}  // namespace platform
