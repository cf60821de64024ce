/*
 * Checks the GUID helpers. ParseGuid turns braced text into sixteen bytes, FormatGuid turns the
 * bytes back into text, and SameGuidText compares texts without regard to case. Malformed texts
 * are refused.
 */
#include "platform/devices/guid.h"

#include <gtest/gtest.h>

#include "platform/devices/driver_contract.h"

namespace platform {
namespace {

TEST(Guid, ParsesIntoTheBinaryLayout) {
  auto guid = ParseGuid(VOXA_GUID_VENDOR_DRIVER);  // {6A2711CE-E03C-4502-B5C7-8068A758E64F}
  ASSERT_TRUE(guid);
  // Compared with the text in the comment above, the first three fields come out byte-reversed,
  // while the last eight bytes keep their text order.
  const GuidBytes expected{0xCE, 0x11, 0x27, 0x6A, 0x3C, 0xE0, 0x02, 0x45,
                           0xB5, 0xC7, 0x80, 0x68, 0xA7, 0x58, 0xE6, 0x4F};
  EXPECT_EQ(*guid, expected);
}

TEST(Guid, RoundTripsEveryKnownClassInEitherCase) {
  for (const char* text : {VOXA_GUID_VENDOR_DRIVER, VOXA_GUID_SMARTCARD_READER, VOXA_GUID_USB_DEVICE,
                           VOXA_GUID_NET_ADAPTER_CLASS, "{a5dcbf10-6530-11d2-901f-00c04fb951ed}"}) {
    SCOPED_TRACE(text);
    auto guid = ParseGuid(text);
    ASSERT_TRUE(guid);
    EXPECT_TRUE(SameGuidText(FormatGuid(*guid), text));
  }
  EXPECT_EQ(FormatGuid(*ParseGuid("{a5dcbf10-6530-11d2-901f-00c04fb951ed}")), VOXA_GUID_USB_DEVICE);
}

TEST(Guid, RejectsMalformedTexts) {
  // Each text breaks one rule: it is empty, has no digits, lacks braces, misses or adds a
  // character, drops a dash, holds a non-hex digit, or uses a wrong separator or wrong brackets.
  for (const char* text : {"", "{}", "A5DCBF10-6530-11D2-901F-00C04FB951ED",
                           "{A5DCBF10-6530-11D2-901F-00C04FB951ED", "{A5DCBF10-6530-11D2-901F-00C04FB951EDA}",
                           "{A5DCBF10-6530-11D2-901F00C04FB951ED0}", "{A5DCBF1G-6530-11D2-901F-00C04FB951ED}",
                           "{A5DCBF10+6530-11D2-901F-00C04FB951ED}", "(A5DCBF10-6530-11D2-901F-00C04FB951ED)"}) {
    EXPECT_FALSE(ParseGuid(text)) << text;
  }
}

TEST(Guid, ComparesTextWithoutRegardToCase) {
  EXPECT_TRUE(SameGuidText(VOXA_GUID_USB_DEVICE, "{a5dcbf10-6530-11d2-901f-00c04fb951ed}"));
  EXPECT_FALSE(SameGuidText(VOXA_GUID_USB_DEVICE, VOXA_GUID_SMARTCARD_READER));
  EXPECT_FALSE(SameGuidText(VOXA_GUID_USB_DEVICE, "{a5dcbf10-6530-11d2-901f-00c04fb951e}"));
}

}  // namespace
}  // namespace platform
