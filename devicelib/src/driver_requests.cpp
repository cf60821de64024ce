// Thin wrappers over the driver's I/O control requests. They keep no state;
// the bus that opened the device carries each request to the driver.
#include "driver_requests.h"

#include <array>
#include <cstring>

#include "platform/devices/driver_contract.h"
#include "platform/devices/error_codes.h"

namespace pxt {
namespace {

// Every wrapper goes through here; the device carries the request to the bus it was opened on.
std::error_code Request(DeviceRef device, std::uint32_t code, const void* input, std::uint32_t inputLength,
                        void* output, std::uint32_t outputCapacity, std::uint32_t& bytesReturned) {
  return device.IoControl(code, input, inputLength, output, outputCapacity, bytesReturned);
}

// Requests without output: success or the system error.
std::error_code PlainRequest(DeviceRef device, std::uint32_t code, const void* input = nullptr,
                             std::uint32_t inputLength = 0) {
  std::uint32_t bytesReturned = 0;
  // No output buffer and capacity 0: only the request's own result comes back.
  return Request(device, code, input, inputLength, nullptr, 0, bytesReturned);
}

// Reads of fixed size: a reply without any byte is invalid data even when the
// driver called the request a success; a short reply is accepted as it is.
std::error_code FixedRead(DeviceRef device, std::uint32_t code, const void* input, std::uint32_t inputLength,
                          std::uint8_t* output, std::uint32_t size) {
  std::uint32_t bytesReturned = 0;
  std::error_code result = Request(device, code, input, inputLength, output, size, bytesReturned);
  // A reply with zero bytes also replaces the driver's own error: a failed request that returned
  // nothing reports invalid data rather than its system error.
  if (bytesReturned == 0) return platform::SystemError(platform::ERROR_INVALID_DATA);
  return result;
}

namespace driver = platform::driver;

}  // namespace

std::error_code DfuBusReset(DeviceRef device) { return PlainRequest(device, IOCTL_DFU_BUS_RESET); }

std::error_code DfuClearStatus(DeviceRef device) { return PlainRequest(device, IOCTL_DFU_CLRSTATUS); }

std::error_code DfuAbort(DeviceRef device) { return PlainRequest(device, IOCTL_DFU_ABORT); }

std::error_code DfuRegisterRemovalEvent(DeviceRef device, std::int32_t eventHandle) {
  // The handle's bits go out as four bytes, low byte first.
  const auto value = static_cast<std::uint32_t>(eventHandle);
  const std::array<std::uint8_t, driver::kRemovalEventSize> input{
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value >> 16),
      static_cast<std::uint8_t>(value >> 24)};
  return PlainRequest(device, IOCTL_DFU_REGISTER_REMOVAL_EVENT, input.data(), input.size());
}

std::error_code DfuGetState(DeviceRef device, std::uint8_t* state) {
  return FixedRead(device, IOCTL_DFU_GETSTATE, nullptr, 0, state, driver::kStateSize);
}

std::error_code DfuGetStatus(DeviceRef device, std::uint8_t* status) {
  return FixedRead(device, IOCTL_DFU_GETSTATUS, nullptr, 0, status, driver::kStatusSize);
}

std::error_code DfuGetDeviceDescriptor(DeviceRef device, std::uint8_t* descriptor) {
  return FixedRead(device, IOCTL_DFU_GET_DEVICE_DESCRIPTOR, nullptr, 0, descriptor, driver::kDeviceDescriptorSize);
}

std::error_code DfuGetFunctionalDescriptor(DeviceRef device, std::uint8_t* descriptor) {
  return FixedRead(device, IOCTL_DFU_GET_FUNCTIONAL_DESCRIPTOR, nullptr, 0, descriptor,
                   driver::kFunctionalDescriptorSize);
}

std::error_code DfuGetInfo(DeviceRef device, std::uint8_t* info) {
  return FixedRead(device, IOCTL_DFU_GET_INFO, nullptr, 0, info, driver::kInfoSize);
}

std::error_code DfuGetStringDescriptor(DeviceRef device, std::uint8_t index, std::uint8_t* descriptor) {
  // The string index is the request's one-byte input.
  return FixedRead(device, IOCTL_DFU_GET_STRING_DESCRIPTOR, &index, 1, descriptor, driver::kStringDescriptorSize);
}

std::error_code DfuDetach(DeviceRef device, const std::uint16_t* timeout, std::uint8_t* reply,
                          std::uint16_t* replyLength) {
  // The timeout goes low byte first: 0x1388 is sent as 0x88, 0x13.
  const std::array<std::uint8_t, driver::kDetachInputSize> input{static_cast<std::uint8_t>(*timeout & 0xFFu),
                                                                 static_cast<std::uint8_t>(*timeout >> 8)};
  // The driver answers into our own two bytes, so it can never write past the
  // caller's two-byte reply field.
  std::array<std::uint8_t, driver::kDetachReplySize> answer{};
  std::uint32_t bytesReturned = 0;
  const std::error_code result =
      Request(device, IOCTL_DFU_DETACH, input.data(), input.size(), answer.data(), answer.size(), bytesReturned);
  // With room for at most one byte, the driver's answer is dropped and the caller's reply and
  // length stay as they were.
  if (*replyLength <= 1) return result;
  // The copy happens on the byte count alone, also after a failed request; one returned byte
  // zeroes the reply and sets the length to 0.
  if (bytesReturned == answer.size()) {
    std::memcpy(reply, answer.data(), answer.size());
    *replyLength = 2;
  } else {
    std::memset(reply, 0, 2);
    *replyLength = 0;
  }
  return result;
}

std::error_code DfuDownload(DeviceRef device, std::uint32_t transferCode, const std::uint8_t* block,
                            std::uint32_t length) {
  // The block is the request's input; length 0 sends an empty input, which marks the end of the
  // transfer.
  return PlainRequest(device, transferCode, block, length);
}

std::error_code DfuUpload(DeviceRef device, std::uint32_t transferCode, std::uint8_t* buffer, std::uint32_t capacity,
                          std::uint32_t* bytesReturned) {
  std::uint32_t returned = 0;
  // The count is passed on even when the request fails, so a partial reply stays visible to the
  // caller.
  std::error_code result = Request(device, transferCode, nullptr, 0, buffer, capacity, returned);
  *bytesReturned = returned;
  return result;
}

std::uint32_t ChooseTransferRequest(DeviceRef device) {
  std::array<std::uint8_t, driver::kInfoSize> info{};
  std::uint8_t variant = 0;
  // A failed read leaves variant 0, and variant 1 also picks the base request; only 2 or more
  // picks the extended one.
  if (!DfuGetInfo(device, info.data())) variant = info[driver::kInfoTransferVariant];
  return variant >= 2 ? IOCTL_DFU_TRANSFER_EX : IOCTL_DFU_TRANSFER;
}

}  // namespace pxt
