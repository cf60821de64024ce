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

// The lookups write what they learn of the terminal straight into the job;
// the descriptors they read on the way stay here.
struct LookupDescriptors {
  std::uint8_t device[kDeviceDescriptorSize] = {};
  std::uint8_t functional[kFunctionalDescriptorSize] = {};
  bool haveFunctional = false;
};

bool ReadProductString(DeviceRef device, const std::uint8_t* deviceDescriptor,
                       std::uint8_t (&text)[kStringDescriptorCapacity]) {
  const std::uint8_t index = DescriptorProductIndex(deviceDescriptor);
  if (index == 0) return false;
  std::memset(text, 0, sizeof text);
  return !DfuGetStringDescriptor(device, index, text);
}

// Opens the terminal under the vendor driver into the job; false when none matches.
bool OpenIntoJob(const char* interfaceClass, std::uint16_t productId, TransferJob& job,
                 LookupDescriptors& read) {
  job.device = ShareDevice(
      OpenDriverDevice(interfaceClass, &productId, job.terminal.deviceId.text, read.device, &job.terminal.location));
  return job.device != nullptr;
}

// Path 1: the terminal is already in DFU mode under the vendor driver.
bool FindInDfuMode(TransferJob& job, LookupDescriptors& read) {
  std::uint8_t text[kStringDescriptorCapacity];
  if (OpenIntoJob(VOXA_GUID_VENDOR_DRIVER, VOXA_DFU_PRODUCT_ID, job, read) &&
      ReadProductString(*job.device, read.device, text)) {
    job.dfuProductId = ParseApplicationProductId(text, sizeof text);
    return true;
  }
  job.device.reset();
  return false;
}

// Path 2: the terminal in application mode as a smart-card reader.
enum class ReaderLookup { Found, NotHere, NoDescriptor };
ReaderLookup FindAsReader(std::uint16_t productId, TransferJob& job, LookupDescriptors& read) {
  if (!OpenIntoJob(VOXA_GUID_SMARTCARD_READER, productId, job, read)) return ReaderLookup::NotHere;
  if (DescriptorProductIndex(read.device) == 0) {
    // Without a product string this reader is not the one to talk to; it only
    // has to prove that it can describe itself.
    const bool readable = !DfuGetFunctionalDescriptor(*job.device, read.functional);
    job.device.reset();
    return readable ? ReaderLookup::NotHere : ReaderLookup::NoDescriptor;
  }
  std::uint8_t text[kStringDescriptorCapacity];
  if (!ReadProductString(*job.device, read.device, text)) {
    job.device.reset();
    return ReaderLookup::NotHere;
  }
  job.deviceRelease = DescriptorBcdDevice(read.device);
  return ReaderLookup::Found;
}

// Path 3: a network adapter or COM port terminal, through the CT-API.
bool FindThroughCtApi(std::uint16_t productId, TransferJob& job, LookupDescriptors& read) {
  std::uint8_t productString[kStringDescriptorCapacity] = {};
  std::memset(read.functional, 0, sizeof read.functional);
  const int terminal = FindCtApiTerminal(VOXA_GUID_USB_DEVICE, &productId, job.terminal.deviceId.text, read.device,
                                         read.functional, productString);
  if (terminal < 0) return false;
  job.accessKind = ACCESS_CTAPI;
  job.terminalNumber = static_cast<std::uint16_t>(terminal);
  job.deviceRelease = DescriptorBcdDevice(read.device);
  read.haveFunctional = true;
  return true;
}

// Finds the terminal on its three paths and reads its DFU functional
// descriptor; fills the job's access fields and device product id.
std::error_code FindTerminal(std::uint16_t suffixProductId, TransferJob& job, LookupDescriptors& read) {
  if (!FindInDfuMode(job, read)) {
    const ReaderLookup reader = FindAsReader(suffixProductId, job, read);
    if (reader == ReaderLookup::NoDescriptor) return UpgradeError::Descriptor;
    if (reader == ReaderLookup::NotHere && !FindThroughCtApi(suffixProductId, job, read)) {
      return UpgradeError::NoDevice;
    }
  }
  job.deviceProductId = DescriptorProductId(read.device);
  if (!read.haveFunctional) {
    std::memset(read.functional, 0, sizeof read.functional);
    if (DfuGetFunctionalDescriptor(*job.device, read.functional)) return UpgradeError::Descriptor;
    read.haveFunctional = true;
  }
  return {};
}

// The functional descriptor's fields the worker needs; returns bmAttributes,
// whose download and upload bits the start checks itself.
std::uint8_t TakeDfuAttributes(const std::uint8_t* descriptor, TransferJob& job) {
  const std::uint8_t attributes = descriptor[2];
  job.detachTimeout = static_cast<std::uint16_t>(descriptor[3] | descriptor[4] << 8);
  job.transferSize = static_cast<std::uint16_t>(descriptor[5] | descriptor[6] << 8);
  job.manifestationTolerant = (attributes & DFU_ATTR_MANIFEST_TOLERANT) != 0;
  job.willDetach = (attributes & DFU_ATTR_WILL_DETACH) != 0;
  return attributes;
}

// Gives up a job the worker will never take: its contents go now rather than
// when the late worker lets go of the record. The backup file stays on disk,
// empty; the device closes once the ended watch has let go of it too.
void ReleaseAbandonedJob(TransferJob& job) {
  job.backupFile.Close();
  job.watch = RemovalWatch();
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

// Every early return leaves the job to its owners: the start holds the only
// reference until the worker thread exists, and the job's handles close (its
// watch ending first) as the record goes.
std::error_code StartTransfer(const char* deviceId, std::uint32_t deviceIdLength, const PackageEntry* firmwareEntry,
                              const char* backupPath) {
  std::shared_ptr<TransferJob> job;
  try {
    job = std::make_shared<TransferJob>();
  } catch (const std::bad_alloc&) {
    return UpgradeError::Argument;
  }
  if (const std::error_code error = NormaliseDeviceId(deviceId, deviceIdLength, job->terminal.deviceId)) return error;
  if (firmwareEntry == nullptr) return UpgradeError::Argument;

  if (firmwareEntry->size == -1) return FailedImageRead();
  if (firmwareEntry->size == 0) return kFileInvalid;
  if (firmwareEntry->data == nullptr) return FailedImageRead();
  if (firmwareEntry->size < 0) return kFileInvalid;
  ImageSuffix suffix;
  if (const std::error_code error =
          CheckImageSuffix(firmwareEntry->data, static_cast<std::uint32_t>(firmwareEntry->size), &suffix)) {
    return error;
  }
  // A suffix alone is no firmware: refused before the terminal leaves its application.
  if (suffix.imageLength == 0) return kFileInvalid;
  job->imageData = firmwareEntry->data;
  job->imageLength = suffix.imageLength;

  LookupDescriptors read;
  if (const std::error_code error = FindTerminal(suffix.idProduct, *job, read)) return error;
  const std::uint8_t attributes = TakeDfuAttributes(read.functional, *job);
  if (job->transferSize == 0) return UpgradeError::Descriptor;  // no block size to work with
  if ((attributes & DFU_ATTR_CAN_DNLOAD) == 0) return UpgradeError::NoDownload;

  job->startedEvent = EventOwner::Create();
  if (!job->startedEvent.IsValid()) return UpgradeError::Host;
  job->removalEvent = RemovalEvent();
  job->arrivalEvent = ArrivalEvent();

  if (backupPath != nullptr) {
    if ((attributes & DFU_ATTR_CAN_UPLOAD) == 0) return UpgradeError::NoUpload;
    if (std::strlen(backupPath) > kMaxBackupPathLength) return UpgradeError::Host;
    if (const std::error_code error = BackupFile::Create(backupPath, job->backupFile)) return error;
  }

  if (job->accessKind == ACCESS_DRIVER) {
    bool outOfMemory = false;
    job->watch = RemovalWatch::Arm(job->device, &outOfMemory);
    if (outOfMemory) return platform::SystemError(platform::ERROR_OUTOFMEMORY);
    if (job->watch && platform::WaitForEvent(job->watch.Event(), 0) == platform::WaitResult::Signalled) {
      return UpgradeError::Removed;
    }
  }

  if (!StartLibraryThread([job] { RunTransferWorker(job); })) return UpgradeError::Host;
  (void)platform::WaitForEvent(job->startedEvent.Handle(), kWorkerStartWaitMs);
  // Whatever the wait said, the job belongs to exactly one side from here on.
  if (job->Abandon()) {
    ReleaseAbandonedJob(*job);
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
