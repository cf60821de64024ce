// The device library as a session sees it: its exports (the six of the
// upgrade and the stop request), called only through this table, so that programs link the shared library and tests can
// put their own answers in.
#pragma once

#include "PXTDFUUpgrade.h"

namespace session {

struct DeviceExports {
  decltype(&::ListVOXADevices) listDevices = nullptr;
  decltype(&::GetwBCDDeviceFWVersion) getVersions = nullptr;
  decltype(&::GetDFUAttributes) getAttributes = nullptr;
  decltype(&::PXTDeviceFirmwareUpgrade) startUpgrade = nullptr;
  decltype(&::GetUpgradeStatus) getStatus = nullptr;
  decltype(&::ConfigurationChange) configurationChange = nullptr;
  decltype(&::StopUpgrade) stopUpgrade = nullptr;  // none: every stop counts as refused
};

}  // namespace session
