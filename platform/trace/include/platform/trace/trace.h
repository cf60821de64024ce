// The field trace: an opt-in record of everything said to a terminal, one JSON
// object per line (docs/trace.md). Off unless VOXA_TRACE names a new file (read
// once, on first use) or a program starts it. Every call is cheap while off.
//
// One instance per process: the trace lives in its own shared library, so the
// device library, the CT-API library and the programs write into one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#if defined(VOXA_TRACE_BUILDING)
#define VOXA_TRACE_API __declspec(dllexport)
#else
#define VOXA_TRACE_API __declspec(dllimport)
#endif
#else
#define VOXA_TRACE_API __attribute__((visibility("default")))
#endif

namespace platform::trace {

inline constexpr int kFormatVersion = 1;
inline constexpr std::uint64_t kDefaultLimitBytes = 64ull << 20;

// True while a trace is written. The first call reads VOXA_TRACE.
VOXA_TRACE_API bool Enabled();

// Starts a trace into a new file (created new-only, for the user alone: mode
// 0600 on Linux, a protected DACL with the user's one entry on Windows). 0, or
// the errno of the failed creation (EEXIST for a file that is there already).
// Replaces VOXA_TRACE; a trace already running is ended first.
VOXA_TRACE_API int StartFile(const std::string& path, std::uint64_t limitBytes = kDefaultLimitBytes);
// Starts a trace on standard error (voxa-upgrade -v).
VOXA_TRACE_API void StartStandardError(std::uint64_t limitBytes = kDefaultLimitBytes);
// Ends the trace in force; VOXA_TRACE is not read again.
VOXA_TRACE_API void Stop();

// One line of the trace, written whole when it goes out of scope. Build it
// only when Enabled(); keys are the stable field names of docs/trace.md.
class VOXA_TRACE_API Event {
 public:
  explicit Event(std::string_view name);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  Event& Text(std::string_view key, std::string_view value);
  Event& Number(std::string_view key, std::int64_t value);
  Event& Code(std::string_view key, std::uint32_t value);  // "0x312448"
  Event& Hex(std::string_view key, std::span<const std::uint8_t> bytes);
  // Bytes that must not be kept (firmware): their length and CRC-32 only.
  Event& Digest(std::string_view key, std::span<const std::uint8_t> bytes);
  Event& Raw(std::string_view key, std::string_view json);  // an array or object built by the caller

 private:
  void Key(std::string_view key);
  std::string line_;
};

// JSON text of a string value, with its quotes.
VOXA_TRACE_API std::string Quoted(std::string_view text);
VOXA_TRACE_API std::uint32_t Crc32(std::span<const std::uint8_t> bytes);

// A process-wide number for each device-change subscription, so that a
// recorded delivery names its subscriber however many modules subscribe.
VOXA_TRACE_API std::uint64_t NextSubscriptionOrdinal();

// --- One-line hooks where the traffic happens.

// CT-API calls. The TCP block's names are never handed over: they are
// credentials, and the trace shows them as masked.
VOXA_TRACE_API void CtInit(std::uint16_t ctn, std::uint16_t pn, int result);
// The time on the trace's clock, for a hook that also says how long its call took.
VOXA_TRACE_API std::int64_t NowUs();
VOXA_TRACE_API void CtData(std::uint16_t ctn, std::span<const std::uint8_t> command, std::size_t capacity,
                           int result, std::span<const std::uint8_t> answer, std::int64_t startUs);
VOXA_TRACE_API void CtClose(std::uint16_t ctn, int result);
VOXA_TRACE_API void CtSetTcpParms(std::uint16_t ctn, std::string_view address, std::uint16_t port, int result);

// While a recording plays (VOXA_DEVICE_BUS=replay:), the CT-API library's
// calls are answered from it: the recorded result (and answer bytes, at most
// capacity), or nothing when no recording plays.
VOXA_TRACE_API std::optional<int> ReplayCtInit(std::uint16_t ctn, std::uint16_t pn);
VOXA_TRACE_API std::optional<int> ReplayCtData(std::uint16_t ctn, std::span<const std::uint8_t> command,
                                               std::size_t capacity, std::vector<std::uint8_t>& answer);
VOXA_TRACE_API std::optional<int> ReplayCtClose(std::uint16_t ctn);
VOXA_TRACE_API std::optional<int> ReplayCtSetTcpParms(std::uint16_t ctn, std::string_view address,
                                                      std::uint16_t port);

// A write of the status block: which value (0 uploadedBytes, 1 downloadPercent,
// 2 phase, 3 statusCode), the value written or added.
VOXA_TRACE_API void StatusWrite(unsigned which, std::uint32_t value, bool added);

// The cause behind a failed run, which its status code alone does not say:
// the typed error (its category's name, value and message), the request or
// step that failed, the DFU state the host was in and the status code the run
// published.
VOXA_TRACE_API void Failure(std::string_view category, int value, std::string_view message, std::string_view request,
                            std::string_view state, std::uint32_t statusCode);

// A USB control transfer issued for a driver request: the setup packet, the
// data stage (OUT data, or the IN data returned) and the host's result
// (bytes transferred, or a negative error of the USB library).
VOXA_TRACE_API void UsbControl(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                               std::uint16_t index, std::uint16_t length, const std::uint8_t* data, int result);

}  // namespace platform::trace
