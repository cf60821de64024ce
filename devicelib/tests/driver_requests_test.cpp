// The driver request wrappers against a driver that answers from a script.
#include "driver_requests.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices/driver_contract.h"
#include "support/scripted_bus.h"

namespace pxt {
namespace {

using test::ScriptedReply;
using Bytes = std::vector<std::uint8_t>;

// Every wrapper call passes this handle, and each recorded request must carry it.
constexpr DeviceHandle kDevice = 42;
// Buffers are pre-filled with this byte to show which bytes a wrapper left alone.
constexpr std::uint8_t kUntouched = 0xEE;
constexpr std::uint32_t kGenFailure = 31;

// One scripted driver for the whole test; table-driven tests make a fresh one per case.
class DriverRequests : public ::testing::Test {
 protected:
  // One scripted driver for the whole test, so answers and recorded requests build up across
  // calls.
  test::ScopedScriptedBus bus;
};

// ---- fixed-size reads ----

struct FixedRead {
  const char* name;
  std::uint32_t code;
  std::uint32_t size;
  Bytes input;
  std::function<std::error_code(std::uint8_t*)> call;
};

std::vector<FixedRead> FixedReads() {
  // Only the string descriptor read sends input: the descriptor index 3.
  return {
      {"GETSTATE", IOCTL_DFU_GETSTATE, 1, {}, [](std::uint8_t* out) { return DfuGetState(kDevice, out); }},
      {"GETSTATUS", IOCTL_DFU_GETSTATUS, 6, {}, [](std::uint8_t* out) { return DfuGetStatus(kDevice, out); }},
      {"device descriptor", IOCTL_DFU_GET_DEVICE_DESCRIPTOR, 18, {},
       [](std::uint8_t* out) { return DfuGetDeviceDescriptor(kDevice, out); }},
      {"functional descriptor", IOCTL_DFU_GET_FUNCTIONAL_DESCRIPTOR, 9, {},
       [](std::uint8_t* out) { return DfuGetFunctionalDescriptor(kDevice, out); }},
      {"info", IOCTL_DFU_GET_INFO, 9, {}, [](std::uint8_t* out) { return DfuGetInfo(kDevice, out); }},
      {"string descriptor", IOCTL_DFU_GET_STRING_DESCRIPTOR, 255, {3},
       [](std::uint8_t* out) { return DfuGetStringDescriptor(kDevice, 3, out); }},
  };
}

TEST(DriverRequestCases, FixedReadsSendTheirCodeInputAndCapacity) {
  for (const FixedRead& read : FixedReads()) {
    SCOPED_TRACE(read.name);
    test::ScopedScriptedBus fresh;
    // The driver answers with exactly the request's size in bytes, all 0x11.
    fresh->Answer(read.code, {0, Bytes(read.size, 0x11), {}});
    std::array<std::uint8_t, 256> buffer{};
    EXPECT_EQ(read.call(buffer.data()), std::error_code());
    auto requests = fresh->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].handle, kDevice);
    EXPECT_EQ(requests[0].code, read.code);
    EXPECT_EQ(requests[0].input, read.input);
    EXPECT_EQ(requests[0].outputCapacity, read.size);
    EXPECT_EQ(buffer[read.size - 1], 0x11);
    // The buffer has 256 bytes, so even the 255-byte read leaves one byte after its end to check.
    EXPECT_EQ(buffer[read.size], 0);  // nothing past the request's size
  }
}

// Over every fixed read: a reply with no bytes gives error 13 whether the driver succeeded or
// failed. A reply with bytes passes the driver's result through. Only the bytes returned are
// copied.
TEST(DriverRequestCases, FixedReadResultRules) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::uint32_t expected;
    std::size_t bytesWritten;
  };
  const Case cases[] = {
      {"no bytes, success", {0, {}, {}}, 13, 0},
      {"no bytes, failure", {kGenFailure, {}, {}}, 13, 0},
      {"one byte, success", {0, {0x05}, {}}, 0, 1},
      {"one byte, failure", {kGenFailure, {0x05}, {}}, kGenFailure, 1},
  };
  for (const FixedRead& read : FixedReads()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(read.name) + ": " + c.name);
      test::ScopedScriptedBus fresh;
      fresh->Answer(read.code, c.reply);
      std::array<std::uint8_t, 256> buffer;
      buffer.fill(kUntouched);
      EXPECT_EQ(read.call(buffer.data()), platform::SystemError(c.expected));
      EXPECT_EQ(buffer[0], c.bytesWritten == 1 ? 0x05 : kUntouched);
      // Every byte after the first must stay kUntouched, so a short reply is never padded out to
      // the full size.
      for (std::size_t i = 1; i < read.size; ++i) ASSERT_EQ(buffer[i], kUntouched) << "byte " << i;
    }
  }
}

// ---- plain requests ----

TEST_F(DriverRequests, PlainRequestsPassTheResultThrough) {
  bus->Answer(IOCTL_DFU_BUS_RESET, {0, {}, {}});
  // A failing result, here 1167, comes back unchanged as a system error.
  bus->Answer(IOCTL_DFU_CLRSTATUS, {1167, {}, {}});
  bus->Answer(IOCTL_DFU_REGISTER_REMOVAL_EVENT, {0, {}, {}});
  EXPECT_EQ(DfuBusReset(kDevice), std::error_code());
  EXPECT_EQ(DfuClearStatus(kDevice), platform::SystemError(1167u));
  EXPECT_EQ(DfuRegisterRemovalEvent(kDevice, 0x01020304), std::error_code());
  auto requests = bus->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].code, IOCTL_DFU_BUS_RESET);
  EXPECT_TRUE(requests[0].input.empty());
  EXPECT_EQ(requests[1].code, IOCTL_DFU_CLRSTATUS);
  EXPECT_EQ(requests[2].code, IOCTL_DFU_REGISTER_REMOVAL_EVENT);
  // The event value 0x01020304 is sent as its four bytes, lowest first.
  EXPECT_EQ(requests[2].input, (Bytes{0x04, 0x03, 0x02, 0x01}));  // the handle value, little-endian
  EXPECT_EQ(requests[2].outputCapacity, 0u);
}

// ---- detach ----

TEST(DriverRequestCases, DetachReplyAndLengthByCapacityAndReplyLength) {
  struct Case {
    std::uint16_t capacity;
    Bytes reply;
    std::array<std::uint8_t, 2> expectedReply;
    std::uint16_t expectedLength;
  };
  // With a capacity of 1 or less, both reply bytes and the length stay as the caller set them.
  // With a capacity of 2, only a reply of exactly two bytes is copied with length 2. Any other
  // reply size zeroes both bytes and sets the length to 0.
  const Case cases[] = {
      // Capacity 1 or less: both fields stay as the caller left them.
      {1, {}, {kUntouched, kUntouched}, 1},
      {1, {0x64}, {kUntouched, kUntouched}, 1},
      {1, {0x64, 0x01}, {kUntouched, kUntouched}, 1},
      {1, {0x64, 0x01, 0x90}, {kUntouched, kUntouched}, 1},
      {0, {0x64, 0x01}, {kUntouched, kUntouched}, 0},
      // Capacity 2: exactly two bytes are the status word, anything else clears both.
      {2, {}, {0, 0}, 0},
      {2, {0x64}, {0, 0}, 0},
      {2, {0x64, 0x01}, {0x64, 0x01}, 2},
      {2, {0x64, 0x01, 0x90}, {0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "capacity " << c.capacity << ", reply of " << c.reply.size());
    test::ScopedScriptedBus fresh;
    ScriptedReply reply{0, c.reply, static_cast<std::uint32_t>(c.reply.size())};
    fresh->Answer(IOCTL_DFU_DETACH, reply);
    const std::uint16_t timeout = 5000;
    std::array<std::uint8_t, 2> field{kUntouched, kUntouched};
    std::uint16_t length = c.capacity;
    EXPECT_EQ(DfuDetach(kDevice, &timeout, field.data(), &length), std::error_code());
    EXPECT_EQ(field, c.expectedReply);
    EXPECT_EQ(length, c.expectedLength);
    auto requests = fresh->Requests();
    ASSERT_EQ(requests.size(), 1u);  // the request goes out whatever the capacity
    EXPECT_EQ(requests[0].code, IOCTL_DFU_DETACH);
    // A timeout of 5000 is 0x1388, sent low byte first.
    EXPECT_EQ(requests[0].input, (Bytes{0x88, 0x13}));  // wTimeout, little-endian
  }
}

// Even when the driver fails, a two-byte reply is copied with length 2, and the failure code is
// still returned.
TEST_F(DriverRequests, DetachFailureStillDeliversATwoByteReply) {
  bus->Answer(IOCTL_DFU_DETACH, {kGenFailure, {0x69, 0x00}, {}});
  const std::uint16_t timeout = 1000;
  std::array<std::uint8_t, 2> field{};
  std::uint16_t length = 2;
  EXPECT_EQ(DfuDetach(kDevice, &timeout, field.data(), &length), platform::SystemError(kGenFailure));
  EXPECT_EQ(field, (std::array<std::uint8_t, 2>{0x69, 0x00}));
  EXPECT_EQ(length, 2u);
}

// ---- transfer ----

TEST_F(DriverRequests, UploadReportsTheByteCountAlsoOnFailure) {
  // The two scripted answers are used in order, one for each DfuUpload call.
  bus->Answer(IOCTL_DFU_TRANSFER_EX, {0, Bytes(7, 0xAB), {}});
  bus->Answer(IOCTL_DFU_TRANSFER_EX, {kGenFailure, Bytes(5, 0xCD), {}});
  std::array<std::uint8_t, 64> block{};
  // count starts at 999 so the checks show it is overwritten, with 7 on success and with 5 on
  // failure.
  std::uint32_t count = 999;
  EXPECT_EQ(DfuUpload(kDevice, IOCTL_DFU_TRANSFER_EX, block.data(), 64, &count), std::error_code());
  EXPECT_EQ(count, 7u);  // a short block: the end of the upload
  EXPECT_EQ(block[6], 0xAB);
  // Only the 7 returned bytes are copied, so byte 7 keeps its 0.
  EXPECT_EQ(block[7], 0);
  count = 999;
  EXPECT_EQ(DfuUpload(kDevice, IOCTL_DFU_TRANSFER_EX, block.data(), 64, &count), platform::SystemError(kGenFailure));
  EXPECT_EQ(count, 5u);
  auto requests = bus->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].input.empty());
  // An upload sends no input and offers the whole 64-byte block as output.
  EXPECT_EQ(requests[0].outputCapacity, 64u);
}

TEST_F(DriverRequests, DownloadSendsTheBlockAndTheZeroLengthEndMarker) {
  bus->Answer(IOCTL_DFU_TRANSFER, {0, {}, {}});
  const std::array<std::uint8_t, 3> data{1, 2, 3};
  EXPECT_EQ(DfuDownload(kDevice, IOCTL_DFU_TRANSFER, data.data(), 3), std::error_code());
  // The end marker is a download with a null pointer and length 0, which goes out as a request
  // with empty input.
  EXPECT_EQ(DfuDownload(kDevice, IOCTL_DFU_TRANSFER, nullptr, 0), std::error_code());
  auto requests = bus->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].input, (Bytes{1, 2, 3}));
  EXPECT_EQ(requests[0].outputCapacity, 0u);
  EXPECT_TRUE(requests[1].input.empty());
  EXPECT_EQ(requests[1].outputCapacity, 0u);
}

TEST_F(DriverRequests, DownloadFailurePassesThrough) {
  bus->Answer(IOCTL_DFU_TRANSFER, {1167, {}, {}});
  const std::uint8_t byte = 0;
  EXPECT_EQ(DfuDownload(kDevice, IOCTL_DFU_TRANSFER, &byte, 1), platform::SystemError(1167u));
}

// ChooseTransferRequest sends exactly one GET_INFO. It picks TRANSFER_EX only when that request
// succeeds and byte 4 of the reply is at least 2, as the 0xFF case shows. No answer, a failure, a
// reply shorter than 5 bytes, or a value of 0 or 1 all give plain TRANSFER.
TEST(DriverRequestCases, TransferRequestFollowsTheInformationBlock) {
  auto info = [](std::uint8_t variant) {
    Bytes block(9, 0);
    block[4] = variant;
    return block;
  };
  struct Case {
    const char* name;
    std::optional<ScriptedReply> reply;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"not supported by the driver", std::nullopt, IOCTL_DFU_TRANSFER},
      {"fails though it reports 2", ScriptedReply{kGenFailure, info(2), {}}, IOCTL_DFU_TRANSFER},
      {"returns no bytes", ScriptedReply{0, {}, {}}, IOCTL_DFU_TRANSFER},
      {"too short to hold byte 4", ScriptedReply{0, {9, 9, 9, 9}, {}}, IOCTL_DFU_TRANSFER},
      {"reports 0", ScriptedReply{0, info(0), {}}, IOCTL_DFU_TRANSFER},
      {"reports 1", ScriptedReply{0, info(1), {}}, IOCTL_DFU_TRANSFER},
      {"reports 2", ScriptedReply{0, info(2), {}}, IOCTL_DFU_TRANSFER_EX},
      {"reports 0xFF", ScriptedReply{0, info(0xFF), {}}, IOCTL_DFU_TRANSFER_EX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedScriptedBus fresh;
    // When no reply is scripted, GET_INFO has no answer, yet the request is still recorded below.
    if (c.reply) fresh->Answer(IOCTL_DFU_GET_INFO, *c.reply);
    EXPECT_EQ(ChooseTransferRequest(kDevice), c.expected);
    auto requests = fresh->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, IOCTL_DFU_GET_INFO);
  }
}

}  // namespace
}  // namespace pxt
