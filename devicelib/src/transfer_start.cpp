#include "transfer_start.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "ctapi_lookup.h"
#include "device_id.h"
#include "dfu_suffix.h"
#include "driver_lookup.h"
#include "driver_requests.h"
#include "library_threads.h"
#include "platform/devices/driver_contract.h"
#include "platform/devices/error_codes.h"
#include "platform/sync/clock.h"
#include "status_block.h"
#include "string_descriptor.h"
#include "transfer_job.h"
#include "upgrade_errors.h"

namespace pxt {
namespace {

constexpr std::size_t kFunctionalDescriptorSize = 9;
constexpr std::size_t kProductTextUnits = 126;  // what fits a terminated 127-unit buffer

const std::error_code kFileInvalid = platform::SystemError(platform::ERROR_FILE_INVALID);

// The calling thread's last system error, and never success: the start must fail.
std::error_code FailedImageRead() {
  const std::uint32_t error = platform::ErrorFromErrno(errno);
  return error != 0 ? platform::SystemError(error) : kFileInvalid;
}

// The DFU functional descriptor's fields the transfer needs.
struct DfuAttributes {
  std::uint8_t attributes = 0;
  std::uint16_t detachTimeout = 0;
  std::uint16_t transferSize = 0;

  static DfuAttributes From(const std::uint8_t* descriptor) {
    DfuAttributes a;
    a.attributes = descriptor[2];
    a.detachTimeout = static_cast<std::uint16_t>(descriptor[3] | descriptor[4] << 8);
    a.transferSize = static_cast<std::uint16_t>(descriptor[5] | descriptor[6] << 8);
    return a;
  }
};

// Where the terminal was found and what it said about itself.
struct FoundTerminal {
  std::uint32_t accessKind = ACCESS_DRIVER;
  DeviceOwner device;
  std::uint16_t terminalNumber = 0;
  std::uint8_t deviceDescriptor[kDeviceDescriptorSize] = {};
  std::uint8_t functionalDescriptor[kFunctionalDescriptorSize] = {};
  bool haveFunctionalDescriptor = false;
  std::uint16_t dfuProductId = 0;
  std::uint16_t deviceRelease = 0;
  std::optional<std::string> location;  // its USB port, where the bus names it
};

bool ReadProductString(DeviceRef device, const std::uint8_t* deviceDescriptor,
                       std::uint8_t (&text)[kStringDescriptorCapacity]) {
  const std::uint8_t index = DescriptorProductIndex(deviceDescriptor);
  if (index == 0) return false;
  std::memset(text, 0, sizeof text);
  return !DfuGetStringDescriptor(device, index, text);
}

// Path 1: the terminal is already in DFU mode under the vendor driver.
bool FindInDfuMode(const DeviceIdKey& id, FoundTerminal& found) {
  const std::uint16_t dfuProduct = VOXA_DFU_PRODUCT_ID;
  found.device = OpenDriverDevice(VOXA_GUID_VENDOR_DRIVER, &dfuProduct, id.text, found.deviceDescriptor, &found.location);
  std::uint8_t text[kStringDescriptorCapacity];
  if (found.device.IsOpen() && ReadProductString(found.device, found.deviceDescriptor, text)) {
    found.dfuProductId = ParseApplicationProductId(text, sizeof text);
    return true;
  }
  found.device.Close();
  return false;
}

// Path 2: the terminal in application mode as a smart-card reader.
enum class ReaderLookup { Found, NotHere, NoDescriptor };
ReaderLookup FindAsReader(const DeviceIdKey& id, std::uint16_t productId, FoundTerminal& found) {
  found.device =
      OpenDriverDevice(VOXA_GUID_SMARTCARD_READER, &productId, id.text, found.deviceDescriptor, &found.location);
  if (!found.device.IsOpen()) return ReaderLookup::NotHere;
  if (DescriptorProductIndex(found.deviceDescriptor) == 0) {
    // Without a product string this reader is not the one to talk to; it only
    // has to prove that it can describe itself.
    std::uint8_t descriptor[kFunctionalDescriptorSize] = {};
    const bool readable = !DfuGetFunctionalDescriptor(found.device, descriptor);
    found.device.Close();
    return readable ? ReaderLookup::NotHere : ReaderLookup::NoDescriptor;
  }
  std::uint8_t text[kStringDescriptorCapacity];
  if (!ReadProductString(found.device, found.deviceDescriptor, text)) {
    found.device.Close();
    return ReaderLookup::NotHere;
  }
  found.deviceRelease = DescriptorBcdDevice(found.deviceDescriptor);
  return ReaderLookup::Found;
}

// Path 3: a network adapter or COM port terminal, through the CT-API.
bool FindThroughCtApi(const DeviceIdKey& id, std::uint16_t productId, FoundTerminal& found) {
  std::uint8_t productString[kStringDescriptorCapacity] = {};
  const int terminal = FindCtApiTerminal(VOXA_GUID_USB_DEVICE, &productId, id.text, found.deviceDescriptor,
                                         found.functionalDescriptor, productString);
  if (terminal < 0) return false;
  found.accessKind = ACCESS_CTAPI;
  found.terminalNumber = static_cast<std::uint16_t>(terminal);
  found.deviceRelease = DescriptorBcdDevice(found.deviceDescriptor);
  found.haveFunctionalDescriptor = true;
  return true;
}

std::error_code FindTerminal(const DeviceIdKey& id, std::uint16_t suffixProductId, FoundTerminal& found) {
  if (!FindInDfuMode(id, found)) {
    const ReaderLookup reader = FindAsReader(id, suffixProductId, found);
    if (reader == ReaderLookup::NoDescriptor) return UpgradeError::Descriptor;
    if (reader == ReaderLookup::NotHere && !FindThroughCtApi(id, suffixProductId, found)) {
      return UpgradeError::NoDevice;
    }
  }
  if (!found.haveFunctionalDescriptor) {
    if (DfuGetFunctionalDescriptor(found.device, found.functionalDescriptor)) return UpgradeError::Descriptor;
    found.haveFunctionalDescriptor = true;
  }
  return {};
}

// Gives up a job the worker never took: the backup file stays on disk, empty;
// the device closes once the ended watch has let go of it too.
void ReleaseUntakenJob(TransferJob& job) {
  job.backupFile.Close();
  if (job.watch) {
    job.watch->End();
    job.watch.reset();
  }
  job.device.reset();
}

}  // namespace

std::uint16_t ParseApplicationProductId(const std::uint8_t* descriptor, std::size_t received) {
  std::u16string text = StringDescriptorUnits(descriptor, received).value_or(std::u16string());
  if (text.size() > kProductTextUnits) text.resize(kProductTextUnits);
  for (auto& unit : text) {
    if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
  }
  const std::size_t at = text.find(u"PID_");
  if (at == std::u16string::npos) return 0xFFFF;
  std::uint32_t value = 0;
  std::uint32_t weight = 0x1000;
  for (std::size_t i = at + 4; i < text.size(); ++i) {
    const char16_t c = text[i];
    std::uint32_t digit = 0;
    if (c >= u'0' && c <= u'9') {
      digit = static_cast<std::uint32_t>(c - u'0');
    } else if (c >= u'A' && c <= u'F') {
      digit = static_cast<std::uint32_t>(c - u'A' + 10);
    } else {
      break;
    }
    value += digit * weight;
    weight /= 16;
  }
  return static_cast<std::uint16_t>(value);
}

namespace {

std::error_code StartTransfer(const char* deviceId, std::uint32_t deviceIdLength, const PackageEntry* firmwareEntry,
                              const char* backupPath) {
  DeviceIdKey id;
  if (const std::uint32_t error = NormaliseDeviceId(deviceId, deviceIdLength, id)) return CodeOfExported(error);
  std::shared_ptr<TransferJob> job;
  try {
    job = std::make_shared<TransferJob>();
  } catch (const std::bad_alloc&) {
    return UpgradeError::Argument;
  }
  if (firmwareEntry == nullptr) return UpgradeError::Argument;

  if (firmwareEntry->size == -1) return FailedImageRead();
  if (firmwareEntry->size == 0) return kFileInvalid;
  if (firmwareEntry->data == nullptr) return FailedImageRead();
  if (firmwareEntry->size < 0) return kFileInvalid;
  ImageSuffix suffix;
  if (const std::uint32_t error =
          CheckImageSuffix(firmwareEntry->data, static_cast<std::uint32_t>(firmwareEntry->size), &suffix)) {
    return CodeOfExported(error);
  }
  // A suffix alone is no firmware: refused before the terminal leaves its application.
  if (suffix.imageLength == 0) return kFileInvalid;

  FoundTerminal found;
  if (const std::error_code error = FindTerminal(id, suffix.idProduct, found)) return error;
  const DfuAttributes dfu = DfuAttributes::From(found.functionalDescriptor);
  if (dfu.transferSize == 0) return UpgradeError::Descriptor;  // no block size to work with
  if ((dfu.attributes & DFU_ATTR_CAN_DNLOAD) == 0) return UpgradeError::NoDownload;

  job->startedEvent = platform::CreateManualResetEvent();
  if (job->startedEvent == platform::kInvalidEvent) return UpgradeError::Host;
  job->removalEvent = RemovalEvent();
  job->arrivalEvent = ArrivalEvent();
  job->terminalNumber = found.terminalNumber;
  job->imageData = firmwareEntry->data;
  job->accessKind = found.accessKind;
  job->imageLength = suffix.imageLength;
  job->transferSize = dfu.transferSize;
  job->manifestationTolerant = (dfu.attributes & DFU_ATTR_MANIFEST_TOLERANT) != 0;
  job->willDetach = (dfu.attributes & DFU_ATTR_WILL_DETACH) != 0;
  job->detachTimeout = dfu.detachTimeout;
  job->deviceProductId = DescriptorProductId(found.deviceDescriptor);
  job->dfuProductId = found.dfuProductId;
  job->deviceRelease = found.deviceRelease;
  job->deviceId = id;
  job->location = found.location;

  if (backupPath != nullptr) {
    if ((dfu.attributes & DFU_ATTR_CAN_UPLOAD) == 0) return UpgradeError::NoUpload;
    if (std::strlen(backupPath) > kMaxBackupPathLength) return UpgradeError::Host;
    if (const std::error_code error = BackupFile::Create(backupPath, job->backupFile)) return error;
  }

  if (found.accessKind == ACCESS_DRIVER) {
    bool outOfMemory = false;
    job->device = ShareDevice(std::move(found.device));
    job->watch = RemovalWatch::Arm(job->device, &outOfMemory);
    if (outOfMemory) {
      ReleaseUntakenJob(*job);
      return platform::SystemError(platform::ERROR_OUTOFMEMORY);
    }
    if (job->watch && platform::WaitForEvent(job->watch->Event(), 0) == platform::WaitResult::Signalled) {
      ReleaseUntakenJob(*job);
      return UpgradeError::Removed;
    }
  }

  if (!StartLibraryThread([job] { RunTransferWorker(job); })) {
    ReleaseUntakenJob(*job);
    return UpgradeError::Host;
  }
  (void)platform::WaitForEvent(job->startedEvent, kWorkerStartWaitMs);
  // Whatever the wait said, the job belongs to exactly one side from here on.
  if (job->Abandon()) {
    ReleaseUntakenJob(*job);
    return UpgradeError::Host;
  }
  return {};
}

}  // namespace

std::uint32_t StartFirmwareUpgrade(const char* deviceId, std::uint32_t deviceIdLength,
                                   const PackageEntry* firmwareEntry, const char* backupPath) {
  // No allocation failure leaves the export; what the start held is released
  // on the way out.
  try {
    return ExportedCode(StartTransfer(deviceId, deviceIdLength, firmwareEntry, backupPath));
  } catch (const std::bad_alloc&) {
    return platform::ERROR_OUTOFMEMORY;
  }
}

}  // namespace pxt

extern "C" PXT_EXPORT uint32_t PXT_API PXTDeviceFirmwareUpgrade(const char* deviceId, uint32_t deviceIdLength,
                                                                PackageEntry* firmwareEntry, const char* backupPath) {
  return pxt::StartFirmwareUpgrade(deviceId, deviceIdLength, firmwareEntry, backupPath);
}
