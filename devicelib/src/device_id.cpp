#include "device_id.h"

#include "PXTDFUUpgrade.h"

namespace pxt {

std::uint32_t NormaliseDeviceId(const char* deviceId, std::uint32_t deviceIdLength, DeviceIdKey& key) {
  if (deviceId == nullptr || deviceIdLength > kDeviceIdLength) return UPG_E_ARGUMENT;
  key = DeviceIdKey{};
  for (std::size_t i = 0; i < kDeviceIdLength && deviceId[i] != '\0'; ++i) {
    key.text[i] = platform::ToUpperChar(deviceId[i]);
  }
  return 0;
}

DeviceIdKey KeyOfNormalisedId(const char* deviceId) {
  DeviceIdKey key;
  for (std::size_t i = 0; i < kDeviceIdLength && deviceId[i] != '\0'; ++i) key.text[i] = deviceId[i];
  return key;
}

}  // namespace pxt
