#include "platform/devices/error_codes.h"

#include <cerrno>
#include <string>

namespace platform {

std::uint32_t ErrorFromErrno(int errnoValue) {
  switch (errnoValue) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_OUTOFMEMORY;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EINVAL:
    case ENAMETOOLONG:
    case EBADF:
      return ERROR_INVALID_PARAMETER;
    case ERANGE:
    case EOVERFLOW:
    case ENOBUFS:
    case EMSGSIZE:
      return ERROR_INSUFFICIENT_BUFFER;
    case EFAULT:
      return ERROR_INVALID_ADDRESS;
    case EFBIG:
      return ERROR_FILE_INVALID;
    case ENODEV:
    case ENXIO:
    case ENOTCONN:
    case ECONNREFUSED:
    case ECONNRESET:
    case EPIPE:
    case ESHUTDOWN:
      return ERROR_DEVICE_NOT_CONNECTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

namespace {

class SystemErrors final : public std::error_category {
 public:
  const char* name() const noexcept override { return "system"; }
  std::string message(int value) const override { return "system error " + std::to_string(value); }
};

}  // namespace

const std::error_category& SystemErrorCategory() {
  static const SystemErrors category;
  return category;
}

}  // namespace platform
