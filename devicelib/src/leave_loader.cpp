#include "leave_loader.h"

#include "driver_requests.h"
#include "platform/devices/driver_contract.h"
#include "platform/devices/error_codes.h"

namespace pxt {

std::error_code ReturnToApplicationMode(DeviceRef device) {
  std::uint8_t state = 0;
  if (const std::error_code error = DfuGetState(device, &state)) return error;
  switch (state) {
    case DFU_STATE_DFU_IDLE: break;
    // The reset alone would do; leaving the state clean first is what DFU 1.1
    // asks of a host, and spares the terminal a reset in the middle of an exchange.
    case DFU_STATE_UPLOAD_IDLE: (void)DfuAbort(device); break;
    case DFU_STATE_ERROR: (void)DfuClearStatus(device); break;
    default: return platform::SystemError(platform::ERROR_INVALID_FUNCTION);
  }
  return DfuBusReset(device);
}

}  // namespace pxt
