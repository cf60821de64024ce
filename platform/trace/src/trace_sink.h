// Where trace lines go: one sink per process, guarded by its own lock.
#pragma once

#include <cstdint>
#include <string>

namespace platform::trace::detail {

// Microseconds since the trace began (monotonic).
std::int64_t ElapsedMicroseconds();
// Writes one complete line (without its newline); drops it once the limit is reached.
void WriteLine(const std::string& line);

}  // namespace platform::trace::detail
