// The field trace is not written for Windows yet (docs/windows.md): no trace
// starts, the hooks do nothing and no recording plays, so every call goes to
// the terminal.
#include <cerrno>

#include "platform/trace/trace.h"

namespace platform::trace {

bool Enabled() { return false; }
int StartFile(const std::string&, std::uint64_t) { return ENOSYS; }
void StartStandardError(std::uint64_t) {}
void Stop() {}

void CtInit(std::uint16_t, std::uint16_t, int) {}
std::int64_t NowUs() { return 0; }
void CtData(std::uint16_t, std::span<const std::uint8_t>, std::size_t, int, std::span<const std::uint8_t>, std::int64_t) {}
void CtClose(std::uint16_t, int) {}
void CtSetTcpParms(std::uint16_t, std::string_view, std::uint16_t, int) {}
void StatusWrite(unsigned, std::uint32_t, bool) {}
void UsbControl(std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t, std::uint16_t, const std::uint8_t*, int) {}

std::optional<int> ReplayCtInit(std::uint16_t, std::uint16_t) { return std::nullopt; }
std::optional<int> ReplayCtData(std::uint16_t, std::span<const std::uint8_t>, std::size_t, std::vector<std::uint8_t>&) {
  return std::nullopt;
}
std::optional<int> ReplayCtClose(std::uint16_t) { return std::nullopt; }
std::optional<int> ReplayCtSetTcpParms(std::uint16_t, std::string_view, std::uint16_t) { return std::nullopt; }

}  // namespace platform::trace
