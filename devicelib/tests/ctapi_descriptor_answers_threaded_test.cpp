// Descriptor answers of a COM-port terminal that bend the rules: a device
// descriptor answer shorter than 18 bytes, and serial descriptors whose
// bLength is below 2, beyond the reply or short of it. The device list and
// the CT-API lookup must agree: every id the list shows is found, and a
// terminal the list leaves out is not found either.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "PXTDFUUpgrade.h"
#include "ctapi_lookup.h"
#include "ctapi_terminal_fixture.h"
#include "platform/devices/driver_contract.h"
#include "support/scripted_bus.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr char kSerial[] = "C000000000000004";

Bytes WithOk(Bytes data) {
  data.insert(data.end(), {0x90, 0x00});
  return data;
}

Bytes SerialDescriptor(std::uint8_t bLength) {
  Bytes descriptor{bLength, 3};
  for (const char c : std::string(kSerial)) descriptor.insert(descriptor.end(), {static_cast<std::uint8_t>(c), 0});
  return descriptor;
}

const Bytes kDeviceDescriptor{18, 1, 0x10, 0x01, 0, 0, 0, 64, 0x80, 0x07, 0x00, 0x13, 0x19, 0x03, 1, 2, 3, 1};
const Bytes kConfiguration{9, 2, 27, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 0xFE, 1, 1, 0,
                           9, 0x21, 0x0B, 0xE8, 0x03, 0x00, 0x04, 0x10, 0x01};

struct AnswerCase {
  const char* what;
  Bytes device;  // selector 1 answer data
  Bytes serial;  // selector 3 answer data
  bool listed;
  std::string id;  // as listed; empty when not listed
};

struct Listed {
  std::vector<std::string> ids;
};

Listed ListIds() {
  std::array<char, 512> names{}, ids{};
  std::uint32_t namesSize = names.size(), idsSize = ids.size();
  Listed listed;
  if (ListVOXADevices(names.data(), &namesSize, ids.data(), &idsSize) != 0) return listed;
  for (const char* id = ids.data(); *id != '\0'; id += std::strlen(id) + 1) listed.ids.emplace_back(id);
  return listed;
}

std::int32_t Find(const std::string& id, std::array<std::uint8_t, 18>& device) {
  char key[17] = {};
  std::memcpy(key, id.data(), std::min<std::size_t>(id.size(), 16));
  const std::uint16_t any = 0xFFFF;
  std::array<std::uint8_t, 9> dfu{};
  std::array<std::uint8_t, 255> product{};
  return pxt::FindCtApiTerminal(VOXA_GUID_USB_DEVICE, &any, key, device.data(), dfu.data(), product.data());
}

TEST(CtApiDescriptorAnswers, TheListAndTheLookupAgree) {
  Bytes shortDevice(kDeviceDescriptor.begin(), kDeviceDescriptor.begin() + 12);
  const AnswerCase cases[] = {
      {"regular answers", kDeviceDescriptor, SerialDescriptor(34), true, kSerial},
      {"device descriptor of 12 bytes", shortDevice, SerialDescriptor(34), true, kSerial},
      {"serial bLength 1", kDeviceDescriptor, SerialDescriptor(1), false, ""},
      {"serial bLength 0", kDeviceDescriptor, SerialDescriptor(0), false, ""},
      {"serial bLength beyond the reply", kDeviceDescriptor, SerialDescriptor(200), true, kSerial},
      {"serial bLength short of the reply", kDeviceDescriptor, SerialDescriptor(10), true, "C000"},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.what);
    pxt::test::ScopedScriptedBus bus;
    bus->AddInterface(VOXA_GUID_USB_DEVICE, {"\\\\?\\usb#vid_0780&pid_1300#c000000000000004#x",
                                             "USB\\VID_0780&PID_1300&REV_0319", {}, "VOXA 530 (COM4)", {}});
    pxt_test::CtApiTerminal terminal(pxt_test::Attachment::ComPort, [&c](const Bytes& command) {
      switch (command.size() == 5 && command[1] == 0x71 ? command[3] : 0) {
        case 1: return WithOk(c.device);
        case 2: return WithOk({4, 3, 'P', 0});
        case 3: return WithOk(c.serial);
        case 4: return WithOk(kConfiguration);
        default: return Bytes{0x6D, 0x00};
      }
    });
    ASSERT_TRUE(terminal.Ready());
    const Listed listed = ListIds();
    std::array<std::uint8_t, 18> device{};
    if (c.listed) {
      ASSERT_EQ(listed.ids, std::vector<std::string>{c.id});
      EXPECT_EQ(Find(c.id, device), 4);
      // The first 18 bytes of the zero-filled answer buffer, status word included.
      Bytes expected = WithOk(c.device);
      expected.resize(18, 0);
      EXPECT_EQ(Bytes(device.begin(), device.end()), expected);
    } else {
      EXPECT_TRUE(listed.ids.empty());
      EXPECT_EQ(Find(kSerial, device), -1);
    }
  }
}

}  // namespace
