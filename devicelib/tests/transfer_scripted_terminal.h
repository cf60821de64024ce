// A terminal under the vendor driver whose answers each test scripts, for the
// transfer's timing tests on a virtual clock. It answers just what the worker
// and the driver lookup ask; the full terminal model is the simulator's.
#pragma once

#include <array>
#include <cstring>
#include <optional>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "PXTDFUDriver.h"
#include "platform/devices/device_bus.h"
#include "platform/sync/events.h"

namespace pxt::test {

// Returned as the string descriptor for index 3, and the same characters in lower case form the
// serial part of the interface path that ListInterfaces reports.
inline constexpr char kScriptedSerial[] = "0123456789ABCDEF";

using StatusReply = std::array<std::uint8_t, 6>;

// Builds a six-byte GETSTATUS answer: bStatus, the poll time low byte first in three bytes,
// bState, then zero. Only the low 24 bits of pollMs survive, so pollMs 500 gives 0xF4, 0x01, 0x00.
inline StatusReply Status(std::uint8_t bState, std::uint32_t pollMs, std::uint8_t bStatus = 0) {
  return {bStatus, static_cast<std::uint8_t>(pollMs), static_cast<std::uint8_t>(pollMs >> 8),
          static_cast<std::uint8_t>(pollMs >> 16), bState, 0};
}

// Each DeviceBus call returns a numeric code with 0 for success, and every handler takes lock_, so
// scripted fields and host counters change under one mutex.
class ScriptedTerminal : public platform::DeviceBus {
 public:
  // What the test scripts; read under the terminal's lock.
  std::uint16_t productId = 0xDF55;
  std::uint16_t bcdDevice = 0x0100;
  std::uint8_t state = DFU_STATE_DFU_IDLE;  // GETSTATE answer
  bool present = true;                      // listed under the vendor driver class
  // Called with the number of GETSTATUS requests answered before this one, so 0 on the first. When
  // empty, the answer is an idle status with zero poll time.
  std::function<StatusReply(int getStatusCount)> onGetStatus;
  // Called with the number of earlier detach requests. When empty, every detach gets the same
  // two-byte answer.
  std::function<std::vector<std::uint8_t>(int detachCount)> onDetach;

  // What the host did.
  int getStatusCount = 0;
  int detachCount = 0;
  int busResetCount = 0;
  std::vector<std::uint32_t> downloadLengths;
  // Stays kInvalidEvent unless a register-removal request carries exactly four input bytes.
  platform::EventHandle removalEvent = platform::kInvalidEvent;

  std::uint32_t ListInterfaces(const std::string& classGuid, std::vector<platform::InterfaceInfo>& out) override {
    std::lock_guard<std::mutex> guard(lock_);
    out.clear();
    // An absent terminal or another class still returns 0 with an empty list, so the host sees no
    // device rather than an error.
    if (present && classGuid == VOXA_GUID_VENDOR_DRIVER) {
      out.push_back({"\\\\?\\usb#vid_0780&pid_df55#0123456789abcdef#" VOXA_GUID_VENDOR_DRIVER,
                     "USB\\VID_0780&PID_DF55&REV_0100", std::nullopt, std::nullopt, std::nullopt});
    }
    return 0;
  }

  // The path is ignored: every Open succeeds with a fresh handle, 100 first, then 101 and so on.
  std::uint32_t Open(const std::string&, platform::DeviceHandle& handle) override {
    std::lock_guard<std::mutex> guard(lock_);
    handle = nextHandle_++;
    open_.insert(handle);
    return 0;
  }

  std::uint32_t Close(platform::DeviceHandle handle) override {
    std::lock_guard<std::mutex> guard(lock_);
    // Erasing the handle makes a second Close of the same handle return 6.
    return open_.erase(handle) == 1 ? 0 : 6;
  }

  std::uint32_t IoControl(platform::DeviceHandle handle, std::uint32_t code, const void* input,
                          std::uint32_t inputLength, void* output, std::uint32_t outputCapacity,
                          std::uint32_t& bytesReturned) override {
    std::lock_guard<std::mutex> guard(lock_);
    bytesReturned = 0;
    // A handle that was never opened, or is already closed, gets 1167 and zero bytes back.
    if (open_.count(handle) == 0) return 1167;
    std::vector<std::uint8_t> reply;
    switch (code) {
      case IOCTL_DFU_GETSTATE: reply = {state}; break;
      case IOCTL_DFU_GETSTATUS: {
        const StatusReply status = onGetStatus ? onGetStatus(getStatusCount) : Status(DFU_STATE_DFU_IDLE, 0);
        // The counter moves only after the callback has answered, which is why onGetStatus sees 0
        // on the first request.
        ++getStatusCount;
        reply.assign(status.begin(), status.end());
        break;
      }
      case IOCTL_DFU_TRANSFER:
      // Only the input length is recorded and nothing is answered, so an upload through this
      // terminal reads zero bytes.
      case IOCTL_DFU_TRANSFER_EX: downloadLengths.push_back(inputLength); break;
      case IOCTL_DFU_DETACH:
        reply = onDetach ? onDetach(detachCount) : std::vector<std::uint8_t>{0x90, 0x00};
        ++detachCount;
        break;
      case IOCTL_DFU_BUS_RESET: ++busResetCount; break;
      case IOCTL_DFU_REGISTER_REMOVAL_EVENT:
        if (inputLength == 4) std::memcpy(&removalEvent, input, 4);
        break;
      case IOCTL_DFU_GET_INFO: reply.assign(9, 0); break;
      case IOCTL_DFU_GET_DEVICE_DESCRIPTOR:
        reply = {18, 1, 0x10, 0x01, 0, 0, 0, 64, 0x80, 0x07, static_cast<std::uint8_t>(productId),
                 static_cast<std::uint8_t>(productId >> 8), static_cast<std::uint8_t>(bcdDevice),
                 static_cast<std::uint8_t>(bcdDevice >> 8), 1, 2, 3, 1};
        break;
      case IOCTL_DFU_GET_STRING_DESCRIPTOR: {
        // The first input byte picks the string: 3 gives the serial, any other value the product
        // string.
        const std::string text = static_cast<const std::uint8_t*>(input)[0] == 3 ? kScriptedSerial : "VOXA DFU PID_1300";
        // The length byte counts itself, the type byte and two bytes per character, so the
        // 16-character serial gives 34.
        reply = {static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
        for (char c : text) reply.insert(reply.end(), {static_cast<std::uint8_t>(c), 0});
        break;
      }
      default: break;
    }
    // A reply longer than the caller's buffer is cut, and bytesReturned reports the cut size: a
    // capacity of 2 gets two of the six status bytes.
    if (reply.size() > outputCapacity) reply.resize(outputCapacity);
    if (!reply.empty()) std::memcpy(output, reply.data(), reply.size());
    bytesReturned = static_cast<std::uint32_t>(reply.size());
    return 0;
  }

  // Every registry query fails with 2.
  std::uint32_t QueryRegistryValue(const std::string&, const std::string&, platform::RegistryValue&) override {
    return 2;
  }
  // The callback is dropped, so no device change is ever delivered from this bus.
  platform::Subscription Subscribe(const std::string&, platform::DeviceChangeCallback) override { return 1; }
  void Unsubscribe(platform::Subscription) override {}

  // Lets a test change scripted fields under the same mutex the handlers hold.
  std::mutex& Lock() { return lock_; }
  // Opens the terminal as the transfer start would hand it over.
  platform::DeviceHandle OpenForTest() {
    platform::DeviceHandle handle = platform::kInvalidDevice;
    Open("", handle);
    return handle;
  }

 private:
  std::mutex lock_;
  std::set<platform::DeviceHandle> open_;
  platform::DeviceHandle nextHandle_ = 100;
};

}  // namespace pxt::test
