// ListVOXADevices: the product names and device ids of every attached terminal,
// under the vendor driver (pass 1) and as network adapter or COM port (pass 2).
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "PXTDFUUpgrade.h"
#include "ctapi_candidate.h"
#include "ctapi_session.h"
#include "driver_lookup.h"
#include "driver_requests.h"
#include "interface_walk.h"
#include "platform/devices/driver_contract.h"
#include "platform/devices/error_codes.h"
#include "string_descriptor.h"
#include "upgrade_errors.h"

namespace pxt {

namespace {

constexpr std::string_view kNoProductInformation = "No product information!";
constexpr std::size_t kDeviceDescriptionCapacity = 128;

// One caller list: NUL-terminated entries without gaps. needed always grows;
// an entry is written only while everything so far fits, so once one entry
// does not fit none after it is written.
class TextList {
 public:
  TextList(char* buffer, std::uint32_t capacity) : buffer_(buffer), capacity_(capacity) {}

  // An entry is a C string: a text is taken up to its first NUL.
  void Append(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    needed_ += text.size() + 1;
    if (buffer_ == nullptr || needed_ > capacity_) return;
    std::memcpy(buffer_ + written_, text.data(), text.size());
    buffer_[written_ + text.size()] = '\0';
    written_ += text.size() + 1;
  }

  // The closing empty string counts, though the caller's zero fill supplies it.
  std::uint32_t Needed() const {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(needed_ + 1, std::numeric_limits<std::uint32_t>::max()));
  }

 private:
  char* buffer_;
  std::uint64_t capacity_;
  std::uint64_t needed_ = 0;
  std::uint64_t written_ = 0;
};

struct DeviceLists {
  TextList names;
  TextList ids;

  void Append(std::string_view name, std::string_view id) {
    ids.Append(id);
    names.Append(name);
  }
};

std::string ProductTextOrDefault(const std::optional<std::string>& text) {
  return text ? *text : std::string(kNoProductInformation);
}

std::optional<std::string> DriverString(DeviceRef device, std::uint8_t index) {
  std::array<std::uint8_t, kStringDescriptorCapacity> descriptor{};
  if (DfuGetStringDescriptor(device, index, descriptor.data())) return std::nullopt;
  return NarrowStringDescriptor(descriptor.data(), descriptor.size());
}

// Pass 1: terminals under the vendor driver, in normal or DFU mode.
void ListDriverTerminal(const std::shared_ptr<platform::DeviceBus>& bus, const platform::InterfaceInfo& info, DeviceLists& lists) {
  const DeviceOwner device = DeviceOwner::Open(bus, info.path);
  if (!device.IsOpen()) return;  // e.g. held open by a running transfer
  std::array<std::uint8_t, kDeviceDescriptorSize> descriptor{};
  if (DfuGetDeviceDescriptor(device, descriptor.data())) return;
  const std::uint8_t serialIndex = DescriptorSerialIndex(descriptor.data());
  if (serialIndex == 0) return;
  const auto serial = DriverString(device, serialIndex);
  if (!serial) return;
  const std::uint8_t productIndex = DescriptorProductIndex(descriptor.data());
  const auto product = productIndex != 0 ? DriverString(device, productIndex) : std::nullopt;
  lists.Append(ProductTextOrDefault(product), *serial);
}

void ListNetworkTerminal(const platform::InterfaceInfo& info, DeviceLists& lists) {
  const auto instance = AdapterInstance(*info.driverKey);
  if (!instance || !AdapterTerminalAddress(*instance)) return;
  const auto serial = PathSerialDigits(info.path);
  if (!serial) return;
  std::optional<std::string> description = info.deviceDescription;
  if (description && description->size() + 1 > kDeviceDescriptionCapacity) description.reset();
  lists.Append(ProductTextOrDefault(description), *serial);
}

void ListComPortTerminal(std::uint16_t port, DeviceLists& lists) {
  CtApiConnection connection(port);
  if (!connection.IsOpen()) return;
  const DescriptorAnswer serialAnswer = AskDescriptor(port, kSelectorSerialNumber);
  if (!serialAnswer.valid) return;
  const auto serial = NarrowStringDescriptor(serialAnswer.data(), serialAnswer.dataLength());
  if (!serial) return;
  const DescriptorAnswer productAnswer = AskDescriptor(port, kSelectorProductString);
  const auto product = NarrowStringDescriptor(productAnswer.data(), productAnswer.dataLength());
  lists.Append(ProductTextOrDefault(product), *serial);
}

// Pass 2: family devices on the USB device class that the CT-API reaches.
void ListCtApiTerminal(const platform::InterfaceInfo& info, DeviceLists& lists) {
  if (IsNetworkAdapterDriverKey(info.driverKey)) {
    ListNetworkTerminal(info, lists);
    return;
  }
  const std::uint16_t port = ComPortNumber(info.friendlyName);
  if (port != 0) ListComPortTerminal(port, lists);
}

std::error_code BuildLists(DeviceLists& lists) {
  auto bus = platform::CurrentBus();
  std::error_code status =
      WalkFamilyInterfaces(*bus, VOXA_GUID_VENDOR_DRIVER, [&](const platform::InterfaceInfo& info) {
        ListDriverTerminal(bus, info, lists);
        return false;
      });
  if (!status) {
    status = WalkFamilyInterfaces(*bus, VOXA_GUID_USB_DEVICE, [&](const platform::InterfaceInfo& info) {
      ListCtApiTerminal(info, lists);
      return false;
    });
  }
  return status;
}

}  // namespace

}  // namespace pxt

extern "C" PXT_EXPORT uint32_t PXT_API ListVOXADevices(char* productNames, uint32_t* productNamesSize,
                                                       char* deviceIds, uint32_t* deviceIdsSize) {
  if (productNamesSize == nullptr || deviceIdsSize == nullptr) return platform::ERROR_INVALID_ADDRESS;
  pxt::DeviceLists lists{pxt::TextList(productNames, *productNamesSize), pxt::TextList(deviceIds, *deviceIdsSize)};
  try {
    if (const std::error_code error = pxt::BuildLists(lists)) return pxt::ExportedCode(error);
  } catch (const std::bad_alloc&) {
    return platform::ERROR_OUTOFMEMORY;
  }
  *deviceIdsSize = lists.ids.Needed();
  *productNamesSize = lists.names.Needed();
  return 0;
}
