// GetDFUAttributes: the bmAttributes of a terminal's DFU functional descriptor.
#include <array>
#include <new>

#include "PXTDFUDriver.h"
#include "PXTDFUUpgrade.h"
#include "ctapi_lookup.h"
#include "device_id.h"
#include "driver_lookup.h"
#include "driver_requests.h"
#include "string_descriptor.h"

namespace pxt {

namespace {

constexpr std::size_t kAttributesOffset = 2;

DeviceOwner OpenForAttributes(const DeviceIdKey& id) {
  std::array<std::uint8_t, kDeviceDescriptorSize> descriptor{};
  const std::uint16_t dfuProduct = VOXA_DFU_PRODUCT_ID;
  DeviceOwner device = OpenDriverDevice(VOXA_GUID_VENDOR_DRIVER, &dfuProduct, id.text, descriptor.data());
  if (device.IsOpen()) return device;
  const std::uint16_t anyProduct = kAnyProductId;
  return OpenDriverDevice(VOXA_GUID_SMARTCARD_READER, &anyProduct, id.text, descriptor.data());
}

std::uint32_t QueryAttributes(const DeviceIdKey& id, std::uint32_t& attributes) {
  std::array<std::uint8_t, kDfuFunctionalDescriptorSize> dfu{};
  const DeviceOwner device = OpenForAttributes(id);
  if (device.IsOpen()) {
    if (DfuGetFunctionalDescriptor(device, dfu.data()) != 0) return UPG_E_DESCRIPTOR;
    attributes = dfu[kAttributesOffset];
    return 0;
  }
  std::array<std::uint8_t, kDeviceDescriptorSize> descriptor{};
  std::array<std::uint8_t, kStringDescriptorCapacity> product{};
  const std::uint16_t anyProduct = kAnyProductId;
  if (FindCtApiTerminal(VOXA_GUID_USB_DEVICE, &anyProduct, id.text, descriptor.data(), dfu.data(), product.data()) < 0) {
    return UPG_E_CONNECT;
  }
  attributes = dfu[kAttributesOffset];
  return 0;
}

}  // namespace

}  // namespace pxt

extern "C" PXT_EXPORT uint32_t PXT_API GetDFUAttributes(const char* deviceId, uint32_t deviceIdLength,
                                                        uint32_t* attributes) {
  pxt::DeviceIdKey id;
  const std::uint32_t status = pxt::NormaliseDeviceId(deviceId, deviceIdLength, id);
  if (status != 0) return status;
  if (attributes == nullptr) return UPG_E_ARGUMENT;
  return pxt::QueryAttributes(id, *attributes);
}
