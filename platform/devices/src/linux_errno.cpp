// Where an errno becomes one of the system error codes: on Linux, the one
// place. (On Windows the system's own calls return the codes themselves.)
#include <cerrno>

#include "platform/devices/error_codes.h"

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

}  // namespace platform
