// The backup file on Windows: CreateFileA with CREATE_NEW (the path is the
// caller's, in the system's code page), FlushFileBuffers before the close.
// NTFS journals the new name with the file, so no folder is synced here.
// The system's names of the error codes come from windows.h here; the
// platform's header, which declares the same names, is read before it.
#include "platform/devices/error_codes.h"
// clang-format off
#include <windows.h>
// clang-format on

#include <utility>
#include <vector>

#include "backup_file_system.h"

namespace pxt::backup_system {
namespace {

std::error_code LastSystemError() { return platform::SystemError(::GetLastError()); }

HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

std::error_code CreateNew(const char* path, SystemFile& created) {
  // CREATE_NEW refuses any existing name, a link included (80), and leaves it as it is.
  const HANDLE file = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastSystemError();
  created = {reinterpret_cast<std::intptr_t>(file), SystemFile::kNone};
  return {};
}

std::error_code Append(SystemFile& file, const std::uint8_t* data, std::size_t length, std::size_t* written) {
  *written = 0;
  // Reading the whole file moves the position: every append starts at the end.
  if (!::SetFilePointerEx(Handle(file.file), LARGE_INTEGER{}, nullptr, FILE_END)) return LastSystemError();
  while (*written < length) {
    const std::size_t rest = length - *written;
    const DWORD chunk = rest > 0x40000000u ? 0x40000000u : static_cast<DWORD>(rest);
    DWORD n = 0;
    if (!::WriteFile(Handle(file.file), data + *written, chunk, &n, nullptr)) return LastSystemError();
    *written += n;
  }
  return {};
}

std::error_code ReadWhole(SystemFile& file, const std::function<void(std::span<const std::uint8_t>)>& use) {
  const std::error_code unreadable = platform::SystemError(ERROR_ACCESS_DENIED);
  LARGE_INTEGER size{};
  // A backup is at most a few MiB: read into memory, not mapped.
  if (!::GetFileSizeEx(Handle(file.file), &size) || size.QuadPart <= 0 || size.QuadPart > 0x40000000) {
    return unreadable;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
  if (!::SetFilePointerEx(Handle(file.file), LARGE_INTEGER{}, nullptr, FILE_BEGIN)) return unreadable;
  std::size_t read = 0;
  while (read < bytes.size()) {
    DWORD n = 0;
    if (!::ReadFile(Handle(file.file), bytes.data() + read, static_cast<DWORD>(bytes.size() - read), &n, nullptr) ||
        n == 0) {
      return unreadable;
    }
    read += n;
  }
  use(bytes);
  return {};
}

std::error_code SyncAndClose(SystemFile& file) {
  std::error_code error;
  if (!::FlushFileBuffers(Handle(file.file))) error = LastSystemError();
  if (!::CloseHandle(Handle(std::exchange(file.file, SystemFile::kNone))) && !error) error = LastSystemError();
  return error;
}

void Close(SystemFile& file) {
  if (file.file != SystemFile::kNone) ::CloseHandle(Handle(std::exchange(file.file, SystemFile::kNone)));
}

}  // namespace pxt::backup_system
