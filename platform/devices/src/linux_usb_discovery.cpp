/*
 * Reads a terminal's udev USB device into a UsbDeviceRecord and lists all such records.
 * ReadUsbDeviceRecord filters on device type and vendor, reads ids and nodes from sysfs
 * attributes, and scans the raw descriptors for DFU and smart card interfaces. It then publishes
 * one interface per class found before naming its COM port and adding any network adapter.
 * ListUsbDeviceRecords enumerates the usb subsystem and keeps only the devices that read.
 */
#include "linux_usb_discovery.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "linux_net_adapter.h"
#include "linux_tty_hotplug.h"
#include "platform/devices/driver_contract.h"
#include "platform/devices/usb_descriptors.h"
#include "platform/devices/usb_names.h"

namespace platform {
namespace {

// A missing attribute gives an empty string; trailing newlines and spaces are stripped from the
// value.
std::string Attribute(udev_device* device, const char* name) {
  const char* value = udev_device_get_sysattr_value(device, name);
  if (value == nullptr) return {};
  std::string text(value);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

bool HexAttribute(udev_device* device, const char* name, std::uint16_t& value) {
  const std::string text = Attribute(device, name);
  // Empty text, or text longer than four characters, fails; value is left untouched on every
  // failure.
  if (text.empty() || text.size() > 4) return false;
  char* end = nullptr;
  const unsigned long parsed = std::strtoul(text.c_str(), &end, 16);
  // The whole text must be consumed: "12ab" parses, while "12g" fails at the g.
  if (end == nullptr || *end != '\0') return false;
  value = static_cast<std::uint16_t>(parsed);
  return true;
}

// The binary descriptors file is read as a file: udev's attribute cache stops
// at the first NUL.
std::vector<std::uint8_t> ReadDescriptors(const std::string& sysPath) {
  std::ifstream file(sysPath + "/descriptors", std::ios::binary);
  // An unreadable or missing file yields an empty vector, so no functions are found and only the
  // USB device class interface is published.
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

UsbFunctions FunctionsInDescriptors(const std::vector<std::uint8_t>& descriptors) {
  UsbFunctions found;
  for (const auto descriptor : UsbDescriptorsIn(descriptors)) {
    const auto interface = InterfaceClassOf(descriptor);
    if (!interface) continue;
    // The flags accumulate over every interface descriptor: one match anywhere sets each.
    found.dfu = found.dfu || IsDfuInterface(interface->interfaceClass, interface->interfaceSubclass);
    found.smartCard = found.smartCard || interface->interfaceClass == USB_CLASS_SMART_CARD;
  }
  return found;
}

bool ReadUsbDeviceRecord(udev_device* device, UsbDeviceRecord& record) {
  const char* type = udev_device_get_devtype(device);
  if (type == nullptr || std::string(type) != "usb_device") return false;
  std::uint16_t vendorId = 0;
  if (!HexAttribute(device, "idVendor", vendorId) || vendorId != VOXA_USB_VENDOR_ID) return false;
  if (!HexAttribute(device, "idProduct", record.productId)) return false;
  // bcdDevice is optional; when it is absent or malformed, the record keeps the value it already
  // held.
  HexAttribute(device, "bcdDevice", record.bcdDevice);
  const char* node = udev_device_get_devnode(device);
  const char* sysPath = udev_device_get_syspath(device);
  if (node == nullptr || sysPath == nullptr) return false;
  record.devNode = node;
  record.sysPath = sysPath;

  // Windows names a device without a serial number after the port it sits in.
  const std::string serial = Attribute(device, "serial");
  const char* portName = udev_device_get_sysname(device);
  // A serial number, when present, names the instance. Otherwise GeneratedUsbInstance gets the
  // port's sysname, or the sysfs path if there is none.
  const std::string instance = serial.empty() ? GeneratedUsbInstance(portName ? portName : sysPath) : serial;
  const std::string product = Attribute(device, "product");
  const UsbFunctions functions = FunctionsInDescriptors(ReadDescriptors(record.sysPath));
  auto publish = [&](const char* classGuid) {
    PublishedUsbInterface p;
    p.classGuid = classGuid;
    p.info.path = UsbInterfacePath(vendorId, record.productId, instance, classGuid);
    p.info.hardwareId = UsbHardwareId(vendorId, record.productId, record.bcdDevice);
    if (!product.empty()) p.info.deviceDescription = product;
    // The port's name (1-2.3) stays when the terminal re-enumerates as its loader.
    p.info.location = portName ? portName : sysPath;
    record.interfaces.push_back(std::move(p));
  };
  // Cleared so that a record filled before holds only this read's interfaces.
  record.interfaces.clear();
  if (functions.dfu) publish(VOXA_GUID_VENDOR_DRIVER);
  // The smart card reader class is published only alongside DFU; the USB device class is published
  // on every successful read.
  if (functions.dfu && functions.smartCard) publish(VOXA_GUID_SMARTCARD_READER);
  publish(VOXA_GUID_USB_DEVICE);
  // This must run after publishing: it names the USB device class interface just added.
  NameTerminalComPort(record);  // a virtual COM port: "(COMn)"
  PresentAsNetworkAdapter(device, record);
  return true;
}

std::vector<UsbDeviceRecord> ListUsbDeviceRecords(udev* context) {
  std::vector<UsbDeviceRecord> records;
  UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context));
  if (!enumerate) return records;
  udev_enumerate_add_match_subsystem(enumerate.get(), "usb");
  // Narrows the scan by the vendor attribute. ReadUsbDeviceRecord checks the vendor again and
  // drops devices that fail any check.
  udev_enumerate_add_match_sysattr(enumerate.get(), "idVendor", "0780");
  udev_enumerate_scan_devices(enumerate.get());
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    UdevPtr<udev_device> device(udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
    UsbDeviceRecord record;
    if (device && ReadUsbDeviceRecord(device.get(), record)) records.push_back(std::move(record));
  }
  return records;
}

}  // namespace platform
