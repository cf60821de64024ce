// The four exports. Every failure is a CT-API result code, made from the
// library's error codes in one place (ct_errors.h); nothing is logged.
#include "ctapi.h"

#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "ct_errors.h"
#include "platform/trace/trace.h"
#include "serial_link.h"
#include "settings.h"
#include "terminal_table.h"

namespace {

using ctapi::CtError;
using ctapi::CtResult;

constexpr std::uint16_t kNetworkTerminal = 0x4600;

// A NUL-terminated text inside a fixed field, copied into out; false when
// the field has no NUL.
bool FieldText(const std::uint8_t* block, std::size_t offset, std::size_t size, std::string& out) {
  const auto* field = reinterpret_cast<const char*>(block + offset);
  const void* end = std::memchr(field, '\0', size);
  if (end == nullptr) return false;
  out.assign(field, static_cast<std::size_t>(static_cast<const char*>(end) - field));
  return true;
}

// The names go straight into the record that wipes them.
std::optional<ctapi::TcpParams> ReadParamsBlock(const std::uint8_t* block) {
  ctapi::TcpParams params;
  if (!FieldText(block, CT_TCP_PARAMS_OFFSET_ADDRESS, 22, params.address) ||
      !FieldText(block, CT_TCP_PARAMS_OFFSET_NAME1, 21, params.user) ||
      !FieldText(block, CT_TCP_PARAMS_OFFSET_NAME2, 21, params.password))
    return std::nullopt;
  params.port = static_cast<std::uint16_t>(block[CT_TCP_PARAMS_OFFSET_PORT] |
                                           (block[CT_TCP_PARAMS_OFFSET_PORT + 1] << 8));
  return params;
}

std::error_code OpenLink(std::uint16_t ctn, std::uint16_t pn, std::unique_ptr<ctapi::Link>& link) {
  int timeoutMs = ctapi::AnswerTimeoutMs();
  if (auto params = ctapi::RegisteredTcpParams(ctn)) return ctapi::OpenTcpLink(*params, timeoutMs, link);
  // 0x4600 names the network terminal only; without a registered address it reaches nothing.
  if (pn == 0 || pn == kNetworkTerminal) return ctapi::CtError::Invalid;
  return ctapi::OpenSerialLink(ctapi::ComDevicePath(pn), timeoutMs, link);
}

// An answer the replay of a recorded trace gave in place of the terminal; it
// travels back from the terminal to the host as a real one does.
std::int8_t DeliverReplayed(int result, const std::vector<std::uint8_t>& answer, std::uint8_t* dad,
                            std::uint8_t* sad, std::uint16_t* lenr, std::uint8_t* response) {
  if (result != CT_OK) return static_cast<std::int8_t>(result);
  if (!answer.empty()) std::memcpy(response, answer.data(), answer.size());
  *lenr = static_cast<std::uint16_t>(answer.size());
  std::swap(*dad, *sad);
  return CT_OK;
}

}  // namespace

extern "C" {

CT_EXPORT int8_t CT_API CT_init(uint16_t ctn, uint16_t pn) try {
  if (const auto replayed = platform::trace::ReplayCtInit(ctn, pn)) return static_cast<std::int8_t>(*replayed);
  if (ctapi::IsTerminalOpen(ctn)) return CtResult(CtError::Invalid);
  std::unique_ptr<ctapi::Link> link;
  std::int8_t opened = CtResult(OpenLink(ctn, pn, link));
  if (opened == CT_OK && !ctapi::AddTerminal(ctn, std::move(link))) opened = CtResult(CtError::Invalid);
  platform::trace::CtInit(ctn, pn, opened);
  return opened;
} catch (const std::bad_alloc&) {
  return CtResult(CtError::Memory);
} catch (...) {
  return CtResult(CtError::Host);
}

CT_EXPORT int8_t CT_API CT_data(uint16_t ctn, uint8_t* dad, uint8_t* sad, uint16_t lenc, const uint8_t* command,
                                uint16_t* lenr, uint8_t* response) try {
  if (dad == nullptr || sad == nullptr || lenr == nullptr) return CtResult(CtError::Invalid);
  std::size_t capacity = *lenr;
  // A caller that ignores the result finds no answer rather than a stale length.
  *lenr = 0;
  if (command == nullptr || lenc == 0 || (response == nullptr && capacity != 0)) return CtResult(CtError::Invalid);
  if (std::vector<std::uint8_t> replayed; const auto result = platform::trace::ReplayCtData(ctn, {command, lenc}, capacity, replayed))
    return DeliverReplayed(*result, replayed, dad, sad, lenr, response);
  auto terminal = ctapi::FindTerminal(ctn);
  if (terminal == nullptr) return CtResult(CtError::Invalid);

  ctapi::Answer answer;
  std::int8_t result;
  const std::int64_t traceStart = platform::trace::NowUs();
  {
    std::lock_guard exchange(terminal->exchange);
    if (!terminal->link) return CtResult(CtError::Invalid);  // closed meanwhile
    result = CtResult(terminal->link->Transmit(*dad, *sad, {command, lenc}, capacity, answer));
  }
  platform::trace::CtData(ctn, {command, lenc}, capacity, result, answer.data, traceStart);
  if (result != CT_OK) return result;
  // The answer travels back from the addressee to the sender.
  if (answer.dad != *sad || answer.sad != *dad) return CtResult(CtError::Transmission);
  if (answer.data.size() > capacity) return CtResult(CtError::Memory);
  if (!answer.data.empty()) std::memcpy(response, answer.data.data(), answer.data.size());
  *lenr = static_cast<uint16_t>(answer.data.size());
  *dad = answer.dad;
  *sad = answer.sad;
  return CT_OK;
} catch (const std::bad_alloc&) {
  return CtResult(CtError::Memory);
} catch (...) {
  return CtResult(CtError::Host);
}

CT_EXPORT int8_t CT_API CT_close(uint16_t ctn) try {
  if (const auto replayed = platform::trace::ReplayCtClose(ctn)) return static_cast<std::int8_t>(*replayed);
  const std::int8_t result = CtResult(ctapi::RemoveTerminal(ctn) ? std::error_code() : CtError::Invalid);
  platform::trace::CtClose(ctn, result);
  return result;
} catch (...) {
  return CtResult(CtError::Host);
}

CT_EXPORT int8_t CT_API CT_set_tcp_parms(uint16_t ctn, const void* params) try {
  if (params == nullptr) return CtResult(CtError::Invalid);
  // A block that cannot be read unregisters the old address too, so that the
  // next CT_init cannot reach a terminal other than the one meant.
  auto read = ReadParamsBlock(static_cast<const std::uint8_t*>(params));
  bool usable = read.has_value();
  if (const auto replayed = platform::trace::ReplayCtSetTcpParms(ctn, usable ? read->address : "", usable ? read->port : 0))
    return static_cast<std::int8_t>(*replayed);
  const std::int8_t result = CtResult(usable ? std::error_code() : CtError::Invalid);
  platform::trace::CtSetTcpParms(ctn, usable ? read->address : "", usable ? read->port : 0, result);
  ctapi::RegisterTcpParams(ctn, std::move(read));
  return result;
} catch (const std::bad_alloc&) {
  return CtResult(CtError::Memory);
} catch (...) {
  return CtResult(CtError::Host);
}

}  // extern "C"
