// The ttys of terminals as udev shows them: a USB device with idVendor 0780
// and a tty on one of its own interfaces (cdc_acm gives /dev/ttyACMn).
#include <libudev.h>

#include <cstdlib>
#include <limits>
#include <memory>

#include "linux_usb_owner.h"
#include "platform/devices/com_port_numbers.h"

namespace platform {

namespace {

// One overload per udev type lets Ref<T> release each object with its matching unref.
struct Unref {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

// Gives fallback for null, empty or trailing junk; a trailing newline is allowed, so "0a\n" in
// base 16 gives 10.
std::uint64_t NumberOr(const char* text, int base, std::uint64_t fallback) {
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, base);
  return (end != nullptr && (*end == '\0' || *end == '\n')) ? value : fallback;
}

// A terminal with several serial functions speaks CT-API on its first one.
std::uint64_t InterfaceNumberOf(udev_device* tty) {
  udev_device* function = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_interface");
  // A tty with no usb_interface parent gets the largest number and so loses to any numbered one.
  if (function == nullptr) return std::numeric_limits<std::uint64_t>::max();
  return NumberOr(udev_device_get_sysattr_value(function, "bInterfaceNumber"), 16,
                  std::numeric_limits<std::uint64_t>::max());
}

// The first tty of the terminal's own USB device (not of a device behind it).
std::optional<std::string> FirstTtyBelow(udev* context, udev_device* usbDevice) {
  Ref<udev_enumerate> enumerate(udev_enumerate_new(context));
  if (!enumerate) return std::nullopt;
  udev_enumerate_add_match_subsystem(enumerate.get(), "tty");
  udev_enumerate_add_match_parent(enumerate.get(), usbDevice);
  udev_enumerate_scan_devices(enumerate.get());
  std::optional<std::string> node;
  std::uint64_t bestInterface = std::numeric_limits<std::uint64_t>::max();
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    Ref<udev_device> tty(udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
    const char* ttyPath = tty ? udev_device_get_syspath(tty.get()) : nullptr;
    const char* usbPath = udev_device_get_syspath(usbDevice);
    // A tty that BelongsToUsbDevice does not place on this device is skipped.
    if (ttyPath == nullptr || usbPath == nullptr || !BelongsToUsbDevice(ttyPath, usbPath)) continue;
    const char* devNode = udev_device_get_devnode(tty.get());
    if (devNode == nullptr) continue;
    const std::uint64_t number = InterfaceNumberOf(tty.get());
    // The lowest interface number wins, and a tie goes to the node that sorts first as text:
    // interfaces 2 and 0 give the tty of 0.
    if (!node || number < bestInterface || (number == bestInterface && devNode < *node)) {
      node = devNode;
      bestInterface = number;
    }
  }
  return node;
}

}  // namespace

std::vector<TerminalComPort> ListTerminalComPorts() {
  std::vector<TerminalTty> ttys;
  Ref<udev> context(udev_new());
  if (!context) return {};
  Ref<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
  if (!enumerate) return {};
  udev_enumerate_add_match_subsystem(enumerate.get(), "usb");
  udev_enumerate_add_match_sysattr(enumerate.get(), "idVendor", "0780");
  udev_enumerate_scan_devices(enumerate.get());
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
    Ref<udev_device> device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    if (!device) continue;
    const char* type = udev_device_get_devtype(device.get());
    const char* name = udev_device_get_sysname(device.get());
    // Only whole USB devices are taken; interface entries of the same vendor are passed over.
    if (type == nullptr || std::string(type) != "usb_device" || name == nullptr) continue;
    auto node = FirstTtyBelow(context.get(), device.get());
    if (!node) continue;
    TerminalTty tty;
    tty.usbSysPath = udev_device_get_syspath(device.get());
    tty.portPath = name;
    tty.devNode = std::move(*node);
    // Read as decimal; 0 when the property is missing or malformed.
    tty.initializedUsec = NumberOr(udev_device_get_property_value(device.get(), "USEC_INITIALIZED"), 10, 0);
    ttys.push_back(std::move(tty));
  }
  return AssignComPorts(std::move(ttys));
}

// Lists every port anew on each call, and gives nothing when no port has that number.
std::optional<std::string> TerminalComPortNode(std::uint16_t number) {
  for (const TerminalComPort& port : ListTerminalComPorts())
    if (port.number == number) return port.tty.devNode;
  return std::nullopt;
}

}  // namespace platform
