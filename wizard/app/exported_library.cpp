// The device library's exports as the program links them.
#include "device_library.h"

namespace wizard {

DeviceLibrary ExportedDeviceLibrary() {
  DeviceLibrary library;
  library.listDevices = &::ListVOXADevices;
  library.getVersions = &::GetwBCDDeviceFWVersion;
  library.getAttributes = &::GetDFUAttributes;
  library.startUpgrade = &::PXTDeviceFirmwareUpgrade;
  library.getStatus = &::GetUpgradeStatus;
  library.configurationChange = &::ConfigurationChange;
  return library;
}

}  // namespace wizard
