// GetDFUAttributes: the bmAttributes of a terminal's DFU functional descriptor.
#include <array>
#include <new>

#include "PXTDFUUpgrade.h"
#include "ctapi_lookup.h"
#include "device_id.h"
#include "driver_lookup.h"
#include "driver_requests.h"
#include "platform/devices/driver_contract.h"
#include "string_descriptor.h"
#include "upgrade_errors.h"

namespace pxt {

namespace {

// Byte 2 of the DFU functional descriptor is bmAttributes, after bLength and bDescriptorType.
constexpr std::size_t kAttributesOffset = 2;

// Tries the vendor driver with the DFU product id first, then the smart card reader class with any
// product id. The second attempt's device is returned whether or not it opened, and the device
// descriptor read into the local buffer is discarded.
DeviceOwner OpenForAttributes(const DeviceIdKey& id) {
  std::array<std::uint8_t, kDeviceDescriptorSize> descriptor{};
  const std::uint16_t dfuProduct = VOXA_DFU_PRODUCT_ID;
  DeviceOwner device = OpenDriverDevice(VOXA_GUID_VENDOR_DRIVER, &dfuProduct, id.text, descriptor.data());
  if (device.IsOpen()) return device;
  const std::uint16_t anyProduct = kAnyProductId;
  return OpenDriverDevice(VOXA_GUID_SMARTCARD_READER, &anyProduct, id.text, descriptor.data());
}

// When neither driver opens the device, falls back to the CT-API lookup, which fills the DFU
// descriptor itself. A lookup result below 0 becomes Connect; a failed descriptor request on an
// open device becomes Descriptor.
std::error_code QueryAttributes(const DeviceIdKey& id, std::uint32_t& attributes) {
  std::array<std::uint8_t, kDfuFunctionalDescriptorSize> dfu{};
  const DeviceOwner device = OpenForAttributes(id);
  if (device.IsOpen()) {
    if (DfuGetFunctionalDescriptor(device, dfu.data())) return UpgradeError::Descriptor;
    attributes = dfu[kAttributesOffset];
    return {};
  }
  std::array<std::uint8_t, kDeviceDescriptorSize> descriptor{};
  std::array<std::uint8_t, kStringDescriptorCapacity> product{};
  const std::uint16_t anyProduct = kAnyProductId;
  if (FindCtApiTerminal(VOXA_GUID_USB_DEVICE, &anyProduct, id.text, descriptor.data(), dfu.data(), product.data()) < 0) {
    return UpgradeError::Connect;
  }
  attributes = dfu[kAttributesOffset];
  return {};
}

}  // namespace

}  // namespace pxt

extern "C" PXT_EXPORT uint32_t PXT_API GetDFUAttributes(const char* deviceId, uint32_t deviceIdLength,
                                                        uint32_t* attributes) {
  pxt::DeviceIdKey id;
  // The id is normalised before the output pointer is checked, so a bad id reports its own error
  // even when attributes is null.
  if (const std::error_code error = pxt::NormaliseDeviceId(deviceId, deviceIdLength, id)) {
    return pxt::ExportedCode(error);
  }
  if (attributes == nullptr) return pxt::ExportedCode(pxt::UpgradeError::Argument);
  return pxt::ExportedCode(pxt::QueryAttributes(id, *attributes));
}
