/*
 * Checks the split of a USB descriptor set into whole descriptors, and the reading of an
 * interface's class from one descriptor. UsbDescriptorsIn steps through the set by each
 * descriptor's first byte, its length. The walk stops at a length of 0 or 1 and at a descriptor
 * running past the end or a lone trailing byte, and it keeps what came before. InterfaceClassOf
 * gives a class only for a full interface descriptor; IsDfuInterface then judges the class and
 * subclass.
 */
#include "platform/devices/usb_descriptors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies each descriptor the walk yields into its own vector, so a whole walk compares with ==
// against the expected list.
std::vector<Bytes> Walk(const Bytes& set) {
  std::vector<Bytes> out;
  for (const auto descriptor : UsbDescriptorsIn(set)) out.emplace_back(descriptor.begin(), descriptor.end());
  return out;
}

TEST(UsbDescriptors, TheWalkTakesWholeDescriptorsAndEndsAtABrokenLength) {
  // The 27 in its third byte is the set's total: three descriptors of 9 bytes each.
  const Bytes configuration{9, 2, 27, 0, 1, 1, 0, 0x80, 50};
  const Bytes dfuInterface{9, 4, 0, 0, 0, 0xFE, 1, 2, 0};
  const Bytes functional{9, 0x21, 0x0B, 0xE8, 3, 0, 4, 0x10, 0x01};
  const auto join = [](std::initializer_list<Bytes> parts) {
    Bytes set;
    for (const Bytes& part : parts) set.insert(set.end(), part.begin(), part.end());
    return set;
  };
  const struct {
    const char* name;
    Bytes set;
    std::vector<Bytes> descriptors;
  } cases[] = {
      {"nothing", {}, {}},
      {"a configuration set", join({configuration, dfuInterface, functional}), {configuration, dfuInterface, functional}},
      {"one byte after the last is no descriptor", join({configuration, {5}}), {configuration}},
      {"bLength 0 would never advance", join({configuration, {0, 4, 0, 0}, dfuInterface}), {configuration}},
      {"bLength 1 is shorter than its own header", join({configuration, {1, 4}, dfuInterface}), {configuration}},
      {"a descriptor running past the end", join({configuration, {9, 4, 0, 0, 0, 0xFE}}), {configuration}},
      {"a two-byte descriptor is whole", join({{2, 0x30}, configuration}), {{2, 0x30}, configuration}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Walk(c.set), c.descriptors);
  }
}

TEST(UsbDescriptors, OnlyAWholeInterfaceDescriptorHasAClass) {
  const struct {
    const char* name;
    Bytes descriptor;
    bool hasClass;
    bool dfu;
  } cases[] = {
      {"DFU interface", {9, 4, 1, 0, 0, 0xFE, 1, 2, 0}, true, true},
      {"application-specific, not DFU", {9, 4, 1, 0, 0, 0xFE, 2, 0, 0}, true, false},
      {"smart-card interface", {9, 4, 0, 0, 0, 0x0B, 0, 0, 0}, true, false},
      {"interface descriptor too short for its class", {6, 4, 1, 0, 0, 0xFE}, false, false},
      {"DFU functional descriptor", {9, 0x21, 0xFE, 0x01, 0, 0, 4, 0x10, 0x01}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = InterfaceClassOf(c.descriptor);
    ASSERT_EQ(found.has_value(), c.hasClass);
    if (!found) continue;
    // The class is byte 5 and the subclass byte 6; only class 0xFE with subclass 1 counts as DFU,
    // as the first two cases show.
    EXPECT_EQ(found->interfaceClass, c.descriptor[5]);
    EXPECT_EQ(found->interfaceSubclass, c.descriptor[6]);
    EXPECT_EQ(IsDfuInterface(found->interfaceClass, found->interfaceSubclass), c.dfu);
  }
}

}  // namespace
}  // namespace platform
