// The one mapping of driver requests onto USB, against a port that records
// the setup packets and answers from a script.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "platform/devices/driver_contract.h"
#include "platform/devices/error_codes.h"
#include "platform/devices/usb_driver_requests.h"

namespace platform {
namespace {

// Records every setup packet and its out data, and answers with the front of answers; an empty
// queue answers Done with no data.
class ScriptedPort final : public UsbDevicePort {
 public:
  UsbTransfer Control(const UsbSetup& setup, const std::vector<std::uint8_t>& outData) override {
    setups.push_back(setup);
    sent.push_back(outData);
    // Clears present during the transfer itself, so a check of Present() after the answer sees the
    // device gone.
    if (leavesWhileAnswering) present = false;
    if (answers.empty()) return {UsbOutcome::Done, {}};
    UsbTransfer next = answers.front();
    answers.pop_front();
    return next;
  }
  UsbOutcome ResetPort() override { return resetOutcome; }
  bool Present() override { return present; }
  std::uint16_t DfuInterface() override { return 1; }
  std::vector<std::uint8_t> DriverInformation() override { return {9, 1, 0, 0, 1, 0, 0, 0, 0}; }
  bool ServesTransferRequest(std::uint32_t code) override { return code == IOCTL_DFU_TRANSFER; }
  std::uint32_t RegisterRemovalEvent(std::int32_t eventHandle) override {
    registered.push_back(eventHandle);
    return 0;
  }

  std::deque<UsbTransfer> answers;
  std::vector<UsbSetup> setups;
  std::vector<std::vector<std::uint8_t>> sent;
  std::vector<std::int32_t> registered;
  UsbOutcome resetOutcome = UsbOutcome::Done;
  bool present = true;
  bool leavesWhileAnswering = false;
};

std::uint32_t Carry(ScriptedPort& port, UsbDriverState& state, std::uint32_t code, std::vector<std::uint8_t> input,
                    std::vector<std::uint8_t>& output) {
  std::uint32_t returned = 0;
  // The result is a system error number, 0 on success; the output is cut to the count the request
  // reports.
  const std::uint32_t result = CarryDriverRequest(port, state, code, input.data(), static_cast<std::uint32_t>(input.size()),
                                                  output.data(), static_cast<std::uint32_t>(output.size()), returned);
  output.resize(returned);
  return result;
}

TEST(UsbDriverRequests, DetachTriesTheStatusWordFormThenThePlainOne) {
  struct Case {
    const char* name;
    std::vector<UsbTransfer> answers;
    std::size_t capacity;
    std::uint32_t result;
    std::vector<std::uint8_t> reply;
    std::vector<std::uint8_t> requestTypes;  // of the setups sent
    bool leaves = false;                     // the device leaves the bus as it answers
  };
  const Case cases[] = {
      {"status word", {{UsbOutcome::Done, {0x63, 0x00}}}, 2, 0, {0x63, 0x00}, {DFU_REQUEST_IN}},
      {"plain DFU 1.1 device", {{UsbOutcome::Stall, {}}, {UsbOutcome::Done, {}}}, 2, 0, {},
       {DFU_REQUEST_IN, DFU_REQUEST_OUT}},
      {"refused in both forms", {{UsbOutcome::Stall, {}}, {UsbOutcome::Stall, {}}}, 2, ERROR_GEN_FAILURE, {},
       {DFU_REQUEST_IN, DFU_REQUEST_OUT}},
      {"no room for a status word", {{UsbOutcome::Done, {}}}, 0, 0, {}, {DFU_REQUEST_OUT}},
      // A terminal that re-enumerates before the status stage completes has taken the request.
      {"gone during the status word form", {{UsbOutcome::Gone, {}}}, 2, 0, {}, {DFU_REQUEST_IN}, true},
      {"gone during the plain form", {{UsbOutcome::Stall, {}}, {UsbOutcome::Gone, {}}}, 2, 0, {},
       {DFU_REQUEST_IN, DFU_REQUEST_OUT}, true},
      {"I/O error, then gone", {{UsbOutcome::Failed, {}}}, 2, 0, {}, {DFU_REQUEST_IN}, true},
      {"I/O error of a device still there", {{UsbOutcome::Failed, {}}}, 2, ERROR_GEN_FAILURE, {}, {DFU_REQUEST_IN}},
      {"plain form, I/O error of a device still there", {{UsbOutcome::Failed, {}}}, 0, ERROR_GEN_FAILURE, {},
       {DFU_REQUEST_OUT}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPort port;
    port.answers.assign(c.answers.begin(), c.answers.end());
    UsbDriverState state;
    std::vector<std::uint8_t> reply(c.capacity);
    port.leavesWhileAnswering = c.leaves;
    // The input {0xE8, 0x03} is read little-endian as 1000, the value each setup must carry. The
    // index is the port's DFU interface, 1.
    EXPECT_EQ(Carry(port, state, IOCTL_DFU_DETACH, {0xE8, 0x03}, reply), c.result);
    EXPECT_EQ(reply, c.reply);
    ASSERT_EQ(port.setups.size(), c.requestTypes.size());
    for (std::size_t i = 0; i < port.setups.size(); ++i) {
      EXPECT_EQ(port.setups[i].requestType, c.requestTypes[i]);
      EXPECT_EQ(port.setups[i].request, DFU_REQ_DETACH);
      EXPECT_EQ(port.setups[i].value, 1000);
      EXPECT_EQ(port.setups[i].index, 1);
      // Only the status-word form reads, two bytes; the plain form asks for none.
      EXPECT_EQ(port.setups[i].length, c.requestTypes[i] == DFU_REQUEST_IN ? 2 : 0);
    }
  }
}

TEST(UsbDriverRequests, TheDriverNumbersTheBlocksOfEachTransfer) {
  ScriptedPort port;
  UsbDriverState state;
  std::vector<std::uint8_t> none;
  // The state keeps a block counter across calls: three blocks get 0, 1 and 2. The empty one that
  // ends the download gets 3 with length 0, and the next download starts again from 0.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Carry(port, state, IOCTL_DFU_TRANSFER, {1, 2, 3}, none), 0u);
  EXPECT_EQ(Carry(port, state, IOCTL_DFU_TRANSFER, {}, none), 0u);  // end of the download
  EXPECT_EQ(Carry(port, state, IOCTL_DFU_TRANSFER, {4}, none), 0u);
  std::vector<std::uint16_t> numbers;
  for (const UsbSetup& s : port.setups) numbers.push_back(s.value);
  EXPECT_EQ(numbers, (std::vector<std::uint16_t>{0, 1, 2, 3, 0}));
  EXPECT_EQ(port.setups[3].length, 0);
  EXPECT_EQ(port.sent[0], (std::vector<std::uint8_t>{1, 2, 3}));
  // The variant the driver does not serve never reaches the device.
  EXPECT_EQ(Carry(port, state, IOCTL_DFU_TRANSFER_EX, {1}, none), ERROR_INVALID_FUNCTION);
  EXPECT_EQ(port.setups.size(), 5u);
}

// The configuration has two descriptors of type 0x21; the one after the smart-card interface is
// filled with 0xAA. Only the one after the DFU interface (class 0xFE, subclass 1) must be copied
// out.
TEST(UsbDriverRequests, FunctionalDescriptorIsTheOneAfterTheDfuInterface) {
  // Configuration: smart-card interface with its own type-0x21 descriptor, then the DFU interface.
  std::vector<std::uint8_t> set{9, 2, 0, 0, 2, 1, 0, 0x80, 50,
                                9, 4, 0, 0, 0, 0x0B, 0, 0, 0,
                                9, 0x21, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
                                9, 4, 1, 0, 0, 0xFE, 1, 1, 0,
                                9, 0x21, 0x0B, 0xE8, 0x03, 0x00, 0x04, 0x10, 0x01};
  ScriptedPort port;
  port.answers.push_back({UsbOutcome::Done, set});
  UsbDriverState state;
  std::vector<std::uint8_t> descriptor(9);
  EXPECT_EQ(Carry(port, state, IOCTL_DFU_GET_FUNCTIONAL_DESCRIPTOR, {}, descriptor), 0u);
  EXPECT_EQ(descriptor, (std::vector<std::uint8_t>{9, 0x21, 0x0B, 0xE8, 0x03, 0x00, 0x04, 0x10, 0x01}));
  // The descriptor type goes in the high byte of the setup value, with index 0 in the low byte.
  EXPECT_EQ(port.setups[0].value, USB_DT_CONFIG << 8);

  // 36 bytes keep the first four 9-byte descriptors and drop the DFU functional one, so the
  // request fails and returns nothing.
  set.resize(36);  // no DFU functional descriptor
  port.answers.push_back({UsbOutcome::Done, set});
  descriptor.assign(9, 0);
  EXPECT_EQ(Carry(port, state, IOCTL_DFU_GET_FUNCTIONAL_DESCRIPTOR, {}, descriptor), ERROR_GEN_FAILURE);
  EXPECT_TRUE(descriptor.empty());
}

TEST(UsbDriverRequests, OutcomesBecomeSystemErrorsAndResetByReEnumerationIsNoError) {
  const std::pair<UsbOutcome, std::uint32_t> table[] = {
      {UsbOutcome::Done, 0},          {UsbOutcome::Stall, ERROR_GEN_FAILURE},
      {UsbOutcome::NoAnswer, ERROR_SEM_TIMEOUT}, {UsbOutcome::Gone, ERROR_DEVICE_NOT_CONNECTED},
      {UsbOutcome::Busy, ERROR_SHARING_VIOLATION}, {UsbOutcome::AccessDenied, ERROR_ACCESS_DENIED},
      {UsbOutcome::Failed, ERROR_GEN_FAILURE}};
  for (const auto& [outcome, code] : table) {
    ScriptedPort port;
    port.answers.push_back({outcome, {}});
    UsbDriverState state;
    std::vector<std::uint8_t> status(6);
    EXPECT_EQ(Carry(port, state, IOCTL_DFU_GETSTATUS, {}, status), code);
    port.resetOutcome = outcome;
    std::vector<std::uint8_t> none;
    // A reset that ends in Gone returns 0, since the device re-enumerates; any other outcome maps
    // as the status request did.
    EXPECT_EQ(Carry(port, state, IOCTL_DFU_BUS_RESET, {}, none), outcome == UsbOutcome::Gone ? 0u : code);
  }
  ScriptedPort port;
  UsbDriverState state;
  std::vector<std::uint8_t> none;
  // The handle comes as four little-endian bytes, 7. A one-byte input is refused with
  // ERROR_INVALID_PARAMETER before it reaches the port, so only 7 is registered.
  EXPECT_EQ(Carry(port, state, IOCTL_DFU_REGISTER_REMOVAL_EVENT, {7, 0, 0, 0}, none), 0u);
  EXPECT_EQ(Carry(port, state, IOCTL_DFU_REGISTER_REMOVAL_EVENT, {7}, none), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(port.registered, (std::vector<std::int32_t>{7}));
}

}  // namespace
}  // namespace platform
