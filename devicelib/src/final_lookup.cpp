#include "final_lookup.h"

#include <array>

#include "PXTDFUUpgrade.h"
#include "driver_lookup.h"
#include "driver_requests.h"
#include "platform/devices/driver_contract.h"
#include "status_block.h"

namespace pxt {

void FinishDfuTransfer(std::uint32_t errorCode, const RunTerminal& terminal) {
  if (errorCode == 0) {
    std::uint8_t descriptor[kDeviceDescriptorSize] = {};
    const DeviceOwner device = OpenLoaderOf(terminal, descriptor);
    // Not found in DFU mode: the terminal runs its new firmware, the status stands.
    // Still in DFU mode, it does not run it, even when it reports no error.
    if (device.IsOpen()) {
      std::array<std::uint8_t, 6> status{};
      const bool answered = !DfuGetStatus(device, status.data()) && status[0] != DFU_STATUS_OK;
      SetStatusValue(StatusValue::StatusCode, answered ? status[0] : UPG_ST_HOST_FAILURE);
    }
  }  // closed before the run is reported done
  SetStatusValue(StatusValue::Phase, UPG_PHASE_DONE);
}

}  // namespace pxt
