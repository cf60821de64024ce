// One thin, stateless wrapper per request of the terminal's kernel driver.
// Each returns success (an empty code) or the system error the request left.
// A request goes to the bus the device was opened on.
#pragma once

#include <cstdint>
#include <system_error>

#include "device_owner.h"

namespace pxt {

using platform::DeviceHandle;

std::error_code DfuBusReset(DeviceRef device);
std::error_code DfuClearStatus(DeviceRef device);
std::error_code DfuAbort(DeviceRef device);
std::error_code DfuRegisterRemovalEvent(DeviceRef device, std::int32_t eventHandle);

// Fixed-size reads: invalid data (13) when the driver returned no bytes at
// all; a short reply counts as success and leaves the rest of the caller's
// buffer untouched.
std::error_code DfuGetState(DeviceRef device, std::uint8_t* state);                  // 1 byte
std::error_code DfuGetStatus(DeviceRef device, std::uint8_t* status);                // 6 bytes
std::error_code DfuGetDeviceDescriptor(DeviceRef device, std::uint8_t* descriptor);  // 18 bytes
std::error_code DfuGetFunctionalDescriptor(DeviceRef device, std::uint8_t* descriptor);  // 9 bytes
std::error_code DfuGetInfo(DeviceRef device, std::uint8_t* info);                    // 9 bytes
std::error_code DfuGetStringDescriptor(DeviceRef device, std::uint8_t index, std::uint8_t* descriptor);  // 255

// DFU_DETACH. replyLength holds the reply capacity on entry: at 1 or less the
// reply and length are left alone; exactly 2 returned bytes are copied (SW1, SW2)
// and the length becomes 2; any other count makes reply and length 0.
std::error_code DfuDetach(DeviceRef device, const std::uint16_t* timeout, std::uint8_t* reply,
                          std::uint16_t* replyLength);

// DFU_DNLOAD of one block (length 0 is the end-of-transfer marker).
std::error_code DfuDownload(DeviceRef device, std::uint32_t transferCode, const std::uint8_t* block,
                            std::uint32_t length);
// DFU_UPLOAD into buffer; bytesReturned is set also when the request fails.
std::error_code DfuUpload(DeviceRef device, std::uint32_t transferCode, std::uint8_t* buffer,
                          std::uint32_t capacity, std::uint32_t* bytesReturned);

// IOCTL_DFU_TRANSFER_EX when the information block's byte 4 is 2 or more,
// else IOCTL_DFU_TRANSFER (also when the block cannot be read).
std::uint32_t ChooseTransferRequest(DeviceRef device);

}  // namespace pxt
