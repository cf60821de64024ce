// The exports as a host calls them, with their results gathered for
// comparison: the device list, the versions and attributes of the simulated
// terminal, and the device changes forwarded to ConfigurationChange.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "PXTDFUUpgrade.h"
#include "platform/devices/device_bus.h"
#include "platform/devices/driver_contract.h"
#include "platform/devices/notification.h"
#include "transfer_sim_fixture.h"

namespace pxt::test {

struct Listing {
  std::uint32_t result = 0;
  std::vector<std::string> names;
  std::vector<std::string> ids;
  bool operator==(const Listing&) const = default;
};

inline void PrintTo(const Listing& l, std::ostream* out) {
  *out << "{" << l.result << ",";
  for (const auto& n : l.names) *out << " \"" << n << "\"";
  *out << " /";
  for (const auto& i : l.ids) *out << " \"" << i << "\"";
  *out << "}";
}

inline std::vector<std::string> Split(const std::vector<char>& buffer) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < buffer.size() && buffer[at] != '\0';) {
    out.emplace_back(&buffer[at]);
    at += out.back().size() + 1;
  }
  return out;
}

inline Listing List() {
  std::vector<char> names(4096, 0), ids(4096, 0);
  std::uint32_t namesSize = 4096, idsSize = 4096;
  Listing l;
  l.result = ListVOXADevices(names.data(), &namesSize, ids.data(), &idsSize);
  l.names = Split(names);
  l.ids = Split(ids);
  return l;
}

struct Versions {
  std::uint32_t result = 0, firmware = 0, loader = 0;
  std::int32_t type = 0;
  std::uint16_t terminal = 0;
  std::string data;
  std::uint32_t attributesResult = 0, attributes = 0;
  bool operator==(const Versions&) const = default;
};

inline Versions Query() {
  Versions v;
  std::vector<char> data(256, 0);
  v.result = GetwBCDDeviceFWVersion(kSimSerial, 16, &v.firmware, &v.loader, &v.type, &v.terminal, data.data());
  v.data = data.data();
  v.attributesResult = GetDFUAttributes(kSimSerial, 16, &v.attributes);
  return v;
}

inline void PrintTo(const Versions& v, std::ostream* out) {
  *out << "{" << v.result << ", fw " << v.firmware << ", loader " << v.loader << ", type " << v.type << ", terminal "
       << v.terminal << ", \"" << v.data << "\", attr " << v.attributesResult << "/" << v.attributes << "}";
}

// A host's subscription to the classes it watches on one bus: each device
// change is shown to the observer (on the bus's thread), then forwarded to
// ConfigurationChange as the wizard does with every notification it gets.
class HostSubscription {
 public:
  using Observer = std::function<void(platform::DeviceBus& bus, std::uint32_t code, const std::string& classGuid,
                                      const std::string& path)>;

  ~HostSubscription() { Unsubscribe(); }

  void Subscribe(std::shared_ptr<platform::DeviceBus> bus, Observer observer) {
    Unsubscribe();
    bus_ = std::move(bus);
    for (const char* guid : {VOXA_GUID_VENDOR_DRIVER, VOXA_GUID_SMARTCARD_READER, VOXA_GUID_USB_DEVICE}) {
      subscriptions_.push_back(bus_->Subscribe(guid, [observer, bus = bus_.get()](std::uint32_t code,
                                                                                  const std::string& cls,
                                                                                  const std::string& path) {
        observer(*bus, code, cls, path);
        const auto notification = platform::BuildDeviceInterfaceNotification(cls, path);
        ConfigurationChange(code, notification.Data());
      }));
    }
  }

  void Unsubscribe() {
    if (bus_)
      for (const auto s : subscriptions_) bus_->Unsubscribe(s);
    subscriptions_.clear();
    bus_.reset();
  }

 private:
  std::shared_ptr<platform::DeviceBus> bus_;
  std::vector<platform::Subscription> subscriptions_;
};

}  // namespace pxt::test
