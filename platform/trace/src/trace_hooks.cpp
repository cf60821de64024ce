// The one-line hooks of the CT-API library, the status block and the USB
// layer. What could identify a person or unlock a terminal never gets here:
// the TCP names are not passed at all, PIN commands keep only their header,
// and firmware bytes are kept as length and CRC-32.
#include <array>

#include "platform/trace/trace.h"
#include "trace_sink.h"

namespace platform::trace {
namespace {

constexpr std::size_t kApduHeader = 4;  // CLA INS P1 P2

// Instructions whose data can carry a PIN or PIN-entry template: ISO 7816-4
// VERIFY (20, 21), CHANGE REFERENCE DATA (24), RESET RETRY COUNTER (2C), and
// the terminal's PIN-pad commands PERFORM / MODIFY VERIFICATION (18, 19).
bool CarriesPin(std::span<const std::uint8_t> command) {
  if (command.size() <= kApduHeader) return false;
  switch (command[1]) {
    case 0x18: case 0x19: case 0x20: case 0x21: case 0x24: case 0x2C: return true;
    default: return false;
  }
}

constexpr std::uint8_t kUsbTypeClassInterface = 0x21;  // type and recipient bits, direction masked out
constexpr std::uint8_t kDfuDnload = 1;
constexpr std::uint8_t kDfuUpload = 2;

bool CarriesFirmware(std::uint8_t requestType, std::uint8_t request) {
  return (requestType & 0x7F) == kUsbTypeClassInterface && (request == kDfuDnload || request == kDfuUpload);
}

const char* StatusValueName(unsigned which) {
  static constexpr std::array<const char*, 4> kNames = {"uploadedBytes", "downloadPercent", "phase",
                                                        "statusCode"};
  return which < kNames.size() ? kNames[which] : "unknown";
}

}  // namespace

void CtInit(std::uint16_t ctn, std::uint16_t pn, int result) {
  if (!Enabled()) return;
  Event("ct_init").Number("ctn", ctn).Number("pn", pn).Number("result", result);
}

std::int64_t NowUs() { return Enabled() ? detail::ElapsedMicroseconds() : 0; }

void CtData(std::uint16_t ctn, std::span<const std::uint8_t> command, std::size_t capacity, int result,
            std::span<const std::uint8_t> answer, std::int64_t startUs) {
  if (!Enabled()) return;
  Event event("ct_data");
  event.Number("ctn", ctn);
  if (CarriesPin(command)) {
    event.Hex("command", command.first(kApduHeader))
        .Number("maskedBytes", static_cast<std::int64_t>(command.size() - kApduHeader));
  } else {
    event.Hex("command", command);
  }
  event.Number("capacity", static_cast<std::int64_t>(capacity))
      .Number("result", result)
      .Hex("answer", answer)
      .Number("durationUs", detail::ElapsedMicroseconds() - startUs);
}

void CtClose(std::uint16_t ctn, int result) {
  if (!Enabled()) return;
  Event("ct_close").Number("ctn", ctn).Number("result", result);
}

void CtSetTcpParms(std::uint16_t ctn, std::string_view address, std::uint16_t port, int result) {
  if (!Enabled()) return;
  Event("ct_set_tcp_parms")
      .Number("ctn", ctn)
      .Text("address", address)
      .Number("port", port)
      .Text("user", "(masked)")
      .Text("password", "(masked)")
      .Number("result", result);
}

void StatusWrite(unsigned which, std::uint32_t value, bool added) {
  if (!Enabled()) return;
  Event("status").Text("value", StatusValueName(which)).Number(added ? "added" : "set", value);
}

void Failure(std::string_view category, int value, std::string_view message, std::string_view request,
             std::string_view state, std::uint32_t statusCode) {
  if (!Enabled()) return;
  Event("failure")
      .Text("category", category)
      .Number("value", value)
      .Text("message", message)
      .Text("request", request)
      .Text("state", state)
      .Number("statusCode", statusCode);
}

void UsbControl(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                std::uint16_t length, const std::uint8_t* data, int result) {
  if (!Enabled()) return;
  const std::array<std::uint8_t, 8> setup = {requestType,
                                             request,
                                             static_cast<std::uint8_t>(value),
                                             static_cast<std::uint8_t>(value >> 8),
                                             static_cast<std::uint8_t>(index),
                                             static_cast<std::uint8_t>(index >> 8),
                                             static_cast<std::uint8_t>(length),
                                             static_cast<std::uint8_t>(length >> 8)};
  Event event("usb");
  event.Hex("setup", setup).Number("result", result);
  const bool in = (requestType & 0x80) != 0;
  std::size_t size = in ? (result > 0 ? static_cast<std::size_t>(result) : 0) : length;
  if (data == nullptr) size = 0;
  const std::span<const std::uint8_t> stage(data, size);
  if (CarriesFirmware(requestType, request)) {
    event.Digest("data", stage);
  } else {
    event.Hex("data", stage);
  }
}

}  // namespace platform::trace
