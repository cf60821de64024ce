/*
 * Walks the family interfaces of a device class and classifies each one as a CT-API candidate,
 * stopping at the first match. FindCtApiTerminal opens each candidate in turn and checks it by
 * descriptor commands: product id, a DFU 1.1 functional descriptor and then the serial. It copies
 * the results to the caller only after that connection is closed. FindCtApiTerminalByPath matches
 * the serial digits in the interface path and opens nothing. Both turn an allocation failure
 * during the walk into -1.
 */
#include "ctapi_lookup.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "ctapi_candidate.h"
#include "ctapi_session.h"
#include "device_id.h"
#include "driver_lookup.h"
#include "interface_walk.h"
#include "string_descriptor.h"

namespace pxt {

namespace {

// Staging area, so the caller's buffers are written only when a candidate passes every check.
struct CtApiMatch {
  std::array<std::uint8_t, kDeviceDescriptorSize> deviceDescriptor{};
  std::array<std::uint8_t, kDfuFunctionalDescriptorSize> dfuDescriptor{};
  std::array<std::uint8_t, kStringDescriptorCapacity> productString{};
};

// The descriptor exchange with one open candidate; false drops it.
bool ExamineCandidate(std::uint16_t terminalNumber, std::uint16_t wanted, const DeviceIdKey& id, CtApiMatch& match) {
  const DescriptorAnswer device = AskDescriptor(terminalNumber, kSelectorDeviceDescriptor);
  if (!device.valid) return false;
  // The first 18 bytes of the zero-filled answer buffer, however short the answer.
  std::memcpy(match.deviceDescriptor.data(), device.data(), kDeviceDescriptorSize);
  if (!ProductIdAccepted(DescriptorProductId(match.deviceDescriptor.data()), wanted)) return false;

  const DescriptorAnswer configuration = AskDescriptor(terminalNumber, kSelectorConfiguration);
  // The configuration answer is not checked for validity here. An invalid answer has dataLength 0,
  // so the search finds nothing and the candidate drops out.
  const std::uint8_t* dfu = FindDfuFunctionalDescriptor(configuration.data(), configuration.dataLength());
  if (dfu == nullptr) return false;
  std::memcpy(match.dfuDescriptor.data(), dfu, kDfuFunctionalDescriptorSize);

  // The serial is read by its bLength within the reply, as the device list
  // reads it, so that every id the list shows is found here and no other.
  const DescriptorAnswer serial = AskDescriptor(terminalNumber, kSelectorSerialNumber);
  const auto units = StringDescriptorUnits(serial.data(), serial.dataLength());
  if (!units || !LowBytesMatchDeviceId(*units, id)) return false;

  const DescriptorAnswer product = AskDescriptor(terminalNumber, kSelectorProductString);
  // An invalid product answer has length 0 and leaves the string all zeros. A longer one is cut to
  // the 255-byte capacity.
  const std::size_t productLength = std::min(product.dataLength(), match.productString.size());
  std::memcpy(match.productString.data(), product.data(), productLength);
  return true;
}

bool PathCarriesDeviceId(const std::string& interfacePath, const DeviceIdKey& id) {
  const auto digits = PathSerialDigits(interfacePath);
  // PathSerialDigits lower-cases the digits, so they are upper-cased again to compare with the
  // upper-cased key text.
  return digits && ToUpperText(*digits) == id.text;
}

}  // namespace

// Example: a configuration descriptor "09 02 …" and an interface descriptor "09 04 …" are each
// skipped by their length. The next "09 21 … 10 01" has bytes 7 and 8 holding 0x0110 low byte
// first, and is returned. The check that length - i is at least 9 keeps every byte read within the
// answer.
const std::uint8_t* FindDfuFunctionalDescriptor(const std::uint8_t* descriptors, std::size_t length) {
  std::size_t i = 0;
  while (i < length) {
    const std::uint8_t descriptorLength = descriptors[i];
    if (descriptorLength == 9 && length - i >= 9 && descriptors[i + 1] == 0x21 && descriptors[i + 7] == 0x10 &&
        descriptors[i + 8] == 0x01) {
      return descriptors + i;
    }
    // Without this, a zero length would leave i unchanged and loop forever.
    if (descriptorLength == 0) return nullptr;
    i += descriptorLength;
  }
  return nullptr;
}

std::int32_t FindCtApiTerminal(const char* interfaceClass, const std::uint16_t* productId, const char* deviceId,
                               std::uint8_t* deviceDescriptor, std::uint8_t* dfuDescriptor,
                               std::uint8_t* productString) {
  if (interfaceClass == nullptr || productId == nullptr || deviceId == nullptr || deviceDescriptor == nullptr ||
      dfuDescriptor == nullptr || productString == nullptr) {
    return -1;
  }
  const DeviceIdKey id = KeyOfNormalisedId(deviceId);
  const std::uint16_t wanted = *productId;
  try {
    auto bus = platform::CurrentBus();
    std::int32_t found = -1;
    WalkFamilyInterfaces(*bus, interfaceClass, [&](const platform::InterfaceInfo& info) {
      // Classification already registers a network candidate's address with the CT-API library,
      // before the connection is tried.
      const CtApiCandidate candidate = ClassifyCtApiCandidate(info);
      if (candidate.terminalNumber == 0) return false;
      CtApiMatch match;
      {
        CtApiConnection connection(candidate.terminalNumber);
        if (!connection.IsOpen() || !ExamineCandidate(candidate.terminalNumber, wanted, id, match)) return false;
      }
      std::memcpy(deviceDescriptor, match.deviceDescriptor.data(), match.deviceDescriptor.size());
      std::memcpy(dfuDescriptor, match.dfuDescriptor.data(), match.dfuDescriptor.size());
      std::memcpy(productString, match.productString.data(), match.productString.size());
      found = candidate.terminalNumber;
      return true;
    });
    return found;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

std::int32_t FindCtApiTerminalByPath(const char* interfaceClass, const std::uint16_t* productId,
                                     const char* deviceId) {
  if (interfaceClass == nullptr || productId == nullptr || deviceId == nullptr) return -1;
  const DeviceIdKey id = KeyOfNormalisedId(deviceId);
  try {
    auto bus = platform::CurrentBus();
    std::int32_t found = -1;
    WalkFamilyInterfaces(*bus, interfaceClass, [&](const platform::InterfaceInfo& info) {
      const CtApiCandidate candidate = ClassifyCtApiCandidate(info);
      // The path is checked after classification, so a network adapter's address is registered
      // even when its path does not match.
      if (candidate.terminalNumber == 0 || !PathCarriesDeviceId(info.path, id)) return false;
      found = candidate.terminalNumber;
      return true;
    });
    return found;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

}  // namespace pxt
