#include "device_id.h"

#include <cctype>

#include "PXTDFUUpgrade.h"

namespace pxt {

std::uint32_t NormaliseDeviceId(const char* deviceId, std::uint32_t deviceIdLength, DeviceIdKey& key) {
  if (deviceId == nullptr || deviceIdLength > kDeviceIdLength) return UPG_E_ARGUMENT;
  key = DeviceIdKey{};
  for (std::size_t i = 0; i < kDeviceIdLength && deviceId[i] != '\0'; ++i) {
    key.text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(deviceId[i])));
  }
  return 0;
}

DeviceIdKey KeyOfNormalisedId(const char* deviceId) {
  DeviceIdKey key;
  for (std::size_t i = 0; i < kDeviceIdLength && deviceId[i] != '\0'; ++i) key.text[i] = deviceId[i];
  return key;
}

std::string ToUpperText(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

std::string ToLowerText(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

}  // namespace pxt
