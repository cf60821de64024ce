// The device library's exports as the program links them.
#include "device_library.h"
#include "session/linked_exports.h"

namespace wizard {

DeviceLibrary ExportedDeviceLibrary() { return session::LinkedDeviceExports(); }

}  // namespace wizard
