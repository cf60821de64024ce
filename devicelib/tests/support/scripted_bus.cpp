/*
 * A device bus whose control requests are answered from per-code queues of scripted replies, with
 * every request recorded for later inspection. Answer fills the queues, IoControl consumes them,
 * and AddInterface and ListInterfaces keep a class-GUID index that ignores case. Open, Close and
 * Subscribe succeed without touching any device, and registry queries always fail. One mutex
 * guards all state, so library threads and the test may call in concurrently. ScopedScriptedBus
 * installs such a bus as the process's bus for its lifetime.
 */
#include "support/scripted_bus.h"

#include <algorithm>
#include <cstring>

#include "platform/devices/error_codes.h"
#include "platform/text/letter_case.h"

namespace pxt::test {
namespace {


}  // namespace

// Replies for a code are served in the order they were added.
void ScriptedBus::Answer(std::uint32_t code, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  script_[code].push_back(std::move(reply));
}

void ScriptedBus::AddInterface(const std::string& classGuid, platform::InterfaceInfo info) {
  std::lock_guard lock(mutex_);
  // Upper-casing the key lets a lookup written in any letter case find the entry.
  interfaces_.emplace(platform::ToUpperText(classGuid), std::move(info));
}

std::vector<RecordedRequest> ScriptedBus::Requests() {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so the caller can read it while other threads keep
  // calling the bus.
  return requests_;
}

std::error_code ScriptedBus::ListInterfaces(const std::string& classGuid, std::vector<platform::InterfaceInfo>& out) {
  std::lock_guard lock(mutex_);
  out.clear();
  auto [first, last] = interfaces_.equal_range(platform::ToUpperText(classGuid));
  for (auto it = first; it != last; ++it) out.push_back(it->second);
  return {};
}

std::error_code ScriptedBus::Open(const std::string& /*path*/, platform::DeviceHandle& handle) {
  std::lock_guard lock(mutex_);
  // Any path opens successfully, and each open gets a fresh handle that is never reused.
  handle = nextHandle_++;
  return {};
}

std::error_code ScriptedBus::IoControl(platform::DeviceHandle handle, std::uint32_t code, const void* input,
                                       std::uint32_t inputLength, void* output, std::uint32_t outputCapacity,
                                       std::uint32_t& bytesReturned) {
  std::lock_guard lock(mutex_);
  // The request is recorded before the script is consulted, so even unscripted codes appear in
  // Requests().
  RecordedRequest request{handle, code, {}, outputCapacity};
  if (inputLength > 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(input);
    request.input.assign(bytes, bytes + inputLength);
  }
  requests_.push_back(std::move(request));

  auto found = script_.find(code);
  // A code with no reply fails with ERROR_INVALID_PARAMETER and zero bytes.
  if (found == script_.end() || found->second.empty()) {
    bytesReturned = 0;
    return platform::SystemError(platform::ERROR_INVALID_PARAMETER);
  }
  std::vector<ScriptedReply>& replies = found->second;
  ScriptedReply reply = replies.front();
  // The last reply stays queued and repeats. For a queue A, B the calls get A, B, B, B.
  if (replies.size() > 1) replies.erase(replies.begin());

  // The copy is cut to the caller's capacity, and reported, when set, overrides the count. For
  // example, 10 scripted bytes into a capacity of 4 copy 4 and report 4, unless reported says
  // otherwise.
  const auto copied = static_cast<std::uint32_t>(std::min<std::size_t>(reply.bytes.size(), outputCapacity));
  if (copied > 0) std::memcpy(output, reply.bytes.data(), copied);
  bytesReturned = reply.reported.value_or(copied);
  return platform::SystemError(reply.result);
}

std::error_code ScriptedBus::Close(platform::DeviceHandle /*handle*/) { return {}; }

std::error_code ScriptedBus::QueryRegistryValue(const std::string& /*keyPath*/, const std::string& /*valueName*/,
                                                platform::RegistryValue& /*value*/) {
  return platform::SystemError(platform::ERROR_FILE_NOT_FOUND);
}

platform::Subscription ScriptedBus::Subscribe(const std::string& /*classGuid*/,
                                              platform::DeviceChangeCallback /*callback*/) {
  std::lock_guard lock(mutex_);
  // Each subscription gets a new number, but its callback is never called.
  return nextSubscription_++;
}

void ScriptedBus::Unsubscribe(platform::Subscription /*subscription*/) {}

ScopedScriptedBus::ScopedScriptedBus() : bus_(std::make_shared<ScriptedBus>()) { platform::InstallBus(bus_); }

// Uninstalls the bus, and the shared pointer keeps it alive for anyone still holding it.
ScopedScriptedBus::~ScopedScriptedBus() { platform::InstallBus(nullptr); }

}  // namespace pxt::test
