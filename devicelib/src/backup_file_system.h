// The backup file's calls to the system, per system (linux_backup_file.cpp,
// win_backup_file.cpp): a file made new-only, appended to, read whole and put
// on the disk for good. Errors are system error codes (platform/devices/error_codes.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <system_error>

namespace pxt::backup_system {

// Descriptors on Linux, HANDLEs on Windows; kNone where there is none. Plain
// data: BackupFile owns it.
struct SystemFile {
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t file = kNone;
  std::intptr_t folder = kNone;  // Linux: the folder whose entry of the file is synced
};

// A new file for reading and writing; an existing name (a link included) is
// never opened nor changed: 80 (file exists).
std::error_code CreateNew(const char* path, SystemFile& created);
// All length bytes at the end; written counts what reached the file.
std::error_code Append(SystemFile& file, const std::uint8_t* data, std::size_t length, std::size_t* written);
// Calls use with the file's whole contents; 5 when it is empty or cannot be read.
std::error_code ReadWhole(SystemFile& file, const std::function<void(std::span<const std::uint8_t>)>& use);
// The data and the file's name on the disk, then closed (the close's own
// result checked); closed also on failure. The first failure.
std::error_code SyncAndClose(SystemFile& file);
// Closed without syncing.
void Close(SystemFile& file);

}  // namespace pxt::backup_system
