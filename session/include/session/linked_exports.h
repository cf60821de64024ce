// The exports of PXTDFUUpgrade as the table a session calls; only for
// programs that link the shared library.
#pragma once

#include "session/device_exports.h"

namespace session {

inline DeviceExports LinkedDeviceExports() {
  DeviceExports exports;
  exports.listDevices = &::ListVOXADevices;
  exports.getVersions = &::GetwBCDDeviceFWVersion;
  exports.getAttributes = &::GetDFUAttributes;
  exports.startUpgrade = &::PXTDeviceFirmwareUpgrade;
  exports.getStatus = &::GetUpgradeStatus;
  exports.configurationChange = &::ConfigurationChange;
  exports.stopUpgrade = &::StopUpgrade;
  return exports;
}

}  // namespace session
