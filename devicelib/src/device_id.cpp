/*
 * Turns a caller's device id into the 16-byte key. NormaliseDeviceId checks and upper-cases an
 * export's input. KeyOfNormalisedId copies an id that is already normalised, as it stands.
 */
#include "device_id.h"

#include "upgrade_errors.h"

namespace pxt {

std::error_code NormaliseDeviceId(const char* deviceId, std::uint32_t deviceIdLength, DeviceIdKey& key) {
  if (deviceId == nullptr || deviceIdLength > kDeviceIdLength) return UpgradeError::Argument;
  // Resetting the key zero-fills the bytes behind a short id and keeps the closing NUL.
  key = DeviceIdKey{};
  for (std::size_t i = 0; i < kDeviceIdLength && deviceId[i] != '\0'; ++i) {
    key.text[i] = platform::ToUpperChar(deviceId[i]);
  }
  return {};
}

DeviceIdKey KeyOfNormalisedId(const char* deviceId) {
  DeviceIdKey key;
  for (std::size_t i = 0; i < kDeviceIdLength && deviceId[i] != '\0'; ++i) key.text[i] = deviceId[i];
  return key;
}

}  // namespace pxt
