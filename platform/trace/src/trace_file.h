// Where the trace's bytes go, per system: a file created new-only and private
// to the user, or standard error. Linux: linux_trace_file.cpp, Windows:
// win_trace_file.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::trace::detail {

// An open target for trace lines. Plain data: the sink owns it and closes it
// through Close() when owned is set.
struct FileTarget {
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle = kNone;  // a descriptor on Linux, a HANDLE on Windows
  bool owned = false;
};

// Creates path new-only (a file or a link already there is an error, and is
// left alone), readable and writable by the user alone. 0, or an errno value:
// EEXIST when something is there already.
int CreatePrivateFile(const std::string& path, FileTarget& target);
FileTarget StandardErrorTarget();
// The whole buffer, or false.
bool WriteAll(const FileTarget& target, const char* data, std::size_t size);
// Closes an owned target and forgets it; a borrowed one is only forgotten.
void Close(FileTarget& target);

// For the trace's header line.
std::string ProgramName();
std::uint64_t ProcessId();

}  // namespace platform::trace::detail
