// The trace of the device bus. Firmware (the data of the transfer requests)
// is kept as length and CRC-32: a trace goes to support, the firmware does not.
#include "platform/devices/tracing_bus.h"

#include <chrono>
#include <span>

#include "platform/devices/error_codes.h"
#include "platform/trace/replay.h"
#include "platform/trace/trace.h"

namespace platform {
namespace {

namespace trace = platform::trace;

// Commas go only between objects, detected by the string having grown past the opening "["; each
// optional field appears only when it is set.
std::string InterfacesJson(const std::vector<InterfaceInfo>& interfaces) {
  std::string json = "[";
  for (const auto& info : interfaces) {
    if (json.size() > 1) json.push_back(',');
    json += "{\"path\":" + trace::Quoted(info.path) + ",\"hardwareId\":" + trace::Quoted(info.hardwareId);
    if (info.driverKey) json += ",\"driverKey\":" + trace::Quoted(*info.driverKey);
    if (info.friendlyName) json += ",\"friendlyName\":" + trace::Quoted(*info.friendlyName);
    if (info.deviceDescription) json += ",\"deviceDescription\":" + trace::Quoted(*info.deviceDescription);
    if (info.location) json += ",\"location\":" + trace::Quoted(*info.location);
    json.push_back('}');
  }
  return json + "]";
}

// A null buffer becomes an empty span whatever length was passed, so the trace never reads through
// a null pointer.
std::span<const std::uint8_t> Bytes(const void* data, std::uint32_t length) {
  if (data == nullptr) return {};
  return {static_cast<const std::uint8_t*>(data), length};
}

}  // namespace

// The call goes through first and is traced afterward, so the event records the list actually
// returned; the caller gets the same result either way.
std::error_code TracingBus::ListInterfaces(const std::string& classGuid, std::vector<InterfaceInfo>& out) {
  const std::error_code result = inner_->ListInterfaces(classGuid, out);
  if (trace::Enabled()) {
    trace::Event("list")
        .Text("class", classGuid)
        .Number("result", SystemErrorNumber(result))
        .Raw("interfaces", InterfacesJson(out));
  }
  return result;
}

std::error_code TracingBus::Open(const std::string& path, DeviceHandle& handle) {
  const std::error_code result = inner_->Open(path, handle);
  if (trace::Enabled())
    trace::Event("open").Text("path", path).Number("result", SystemErrorNumber(result)).Number("handle", handle);
  return result;
}

std::error_code TracingBus::IoControl(DeviceHandle handle, std::uint32_t code, const void* input,
                                      std::uint32_t inputLength, void* output, std::uint32_t outputCapacity,
                                      std::uint32_t& bytesReturned) {
  // With tracing off, the timing and byte capture are skipped entirely.
  if (!trace::Enabled()) {
    return inner_->IoControl(handle, code, input, inputLength, output, outputCapacity, bytesReturned);
  }
  const auto start = std::chrono::steady_clock::now();
  const std::error_code result =
      inner_->IoControl(handle, code, input, inputLength, output, outputCapacity, bytesReturned);
  const auto duration = std::chrono::steady_clock::now() - start;

  // Firmware transfers are recorded as a digest in both directions, never as hex.
  const bool firmware = trace::IsFirmwareTransfer(code);
  const auto in = Bytes(input, inputLength);
  // Only the bytes reported as returned are recorded, clamped to the capacity so an oversized
  // bytesReturned cannot read past the buffer.
  const auto out = Bytes(output, std::min(bytesReturned, outputCapacity));
  trace::Event event("ioctl");
  event.Number("handle", handle).Code("code", code).Text("name", trace::DriverRequestName(code));
  if (firmware) {
    event.Digest("in", in);
  } else {
    event.Hex("in", in);
  }
  event.Number("capacity", outputCapacity)
      .Number("result", SystemErrorNumber(result))
      .Number("returned", bytesReturned);
  if (firmware) {
    event.Digest("out", out);
  } else {
    event.Hex("out", out);
  }
  // The duration covers only the inner call and uses the steady clock, so wall-clock changes do
  // not skew it.
  event.Number("durationUs", std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
  return result;
}

std::error_code TracingBus::Close(DeviceHandle handle) {
  const std::error_code result = inner_->Close(handle);
  if (trace::Enabled()) trace::Event("close").Number("handle", handle).Number("result", SystemErrorNumber(result));
  return result;
}

std::error_code TracingBus::QueryRegistryValue(const std::string& keyPath, const std::string& valueName,
                                               RegistryValue& value) {
  const std::error_code result = inner_->QueryRegistryValue(keyPath, valueName, value);
  if (trace::Enabled()) {
    trace::Event event("registry");
    event.Text("key", keyPath).Text("value", valueName).Number("result", SystemErrorNumber(result));
    // Type and data are recorded only when the query succeeded.
    if (!result) event.Number("type", static_cast<std::int64_t>(value.type)).Hex("data", value.bytes);
  }
  return result;
}

Subscription TracingBus::Subscribe(const std::string& classGuid, DeviceChangeCallback callback) {
  // The ordinal is taken whether or not tracing is on; the wrapper captures it so each notify
  // event can be matched to its subscribe event by "sub".
  const std::uint64_t ordinal = trace::NextSubscriptionOrdinal();
  if (trace::Enabled()) trace::Event("subscribe").Text("class", classGuid).Number("sub", static_cast<std::int64_t>(ordinal));
  return inner_->Subscribe(classGuid, [ordinal, callback = std::move(callback)](std::uint32_t eventCode,
                                                                                const std::string& guid,
                                                                                const std::string& path) {
    // Enabled is checked on every notification, so the callback always runs but is traced only
    // while tracing is on at that moment.
    if (trace::Enabled()) {
      trace::Event("notify")
          .Number("sub", static_cast<std::int64_t>(ordinal))
          .Code("code", eventCode)
          .Text("class", guid)
          .Text("path", path);
    }
    callback(eventCode, guid, path);
  });
}

// Unsubscribing is passed through without a trace event.
void TracingBus::Unsubscribe(Subscription subscription) { inner_->Unsubscribe(subscription); }

}  // namespace platform
