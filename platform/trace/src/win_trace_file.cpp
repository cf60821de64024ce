// The trace file on Windows: CreateFileW with CREATE_NEW and a protected DACL
// that grants the user alone, the counterpart of Linux's O_EXCL and mode 0600.
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include "trace_file.h"

namespace platform::trace::detail {
namespace {

// Maps the Win32 errors that file creation can meet onto errno values, so callers and tests
// compare the same codes as on Linux. Both "exists" errors give EEXIST, and anything unlisted
// gives EIO.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_NO_UNICODE_TRANSLATION: return EINVAL;
    default: return EIO;
  }
}

// Returns an empty string for empty input and also, through MB_ERR_INVALID_CHARS, for text that is
// not valid UTF-8. CreatePrivateFile tells the two cases apart by whether the input itself is
// empty.
std::wstring Wide(const std::string& text) {
  const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return {};
  // The length is passed explicitly, so the count includes no terminator and the string holds
  // exactly the converted characters.
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), wide.data(),
                        size);
  return wide;
}

// The user's SID from the process token, and a DACL with one entry for it.
struct PrivateSecurity {
  // The descriptor points at the acl buffer, the sid comes from user, and attributes points at
  // descriptor, so all four live in one heap object that must outlive the CreateFileW call.
  std::vector<BYTE> user;
  std::vector<BYTE> acl;
  SECURITY_DESCRIPTOR descriptor{};
  SECURITY_ATTRIBUTES attributes{};
};

DWORD BuildPrivateSecurity(PrivateSecurity& s) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return ::GetLastError();
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  // The first GetTokenInformation call only reports the size that TOKEN_USER needs, and its
  // failure is expected.
  s.user.resize(size);
  const BOOL got = ::GetTokenInformation(token, TokenUser, s.user.data(), size, &size);
  // The error is read before CloseHandle, which may overwrite the last error.
  const DWORD tokenError = ::GetLastError();
  ::CloseHandle(token);
  if (!got) return tokenError;
  PSID sid = reinterpret_cast<TOKEN_USER*>(s.user.data())->User.Sid;

  // The buffer holds one ACL header, one allowing entry and the SID. The entry's SidStart field
  // overlaps the SID's first bytes, so this size is enough.
  s.acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
  auto* acl = reinterpret_cast<PACL>(s.acl.data());
  if (!::InitializeAcl(acl, static_cast<DWORD>(s.acl.size()), ACL_REVISION) ||
      !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
      !::InitializeSecurityDescriptor(&s.descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&s.descriptor, TRUE, acl, FALSE) ||
      // Protected: nothing inherited from the folder widens it.
      !::SetSecurityDescriptorControl(&s.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    // The chain stops at the first step that fails, and that step has set the last error.
    return ::GetLastError();
  }
  // FALSE means child processes do not inherit the handle.
  s.attributes = {sizeof(SECURITY_ATTRIBUTES), &s.descriptor, FALSE};
  return ERROR_SUCCESS;
}

}  // namespace

int CreatePrivateFile(const std::string& path, FileTarget& target) {
  const std::wstring wide = Wide(path);
  // Invalid UTF-8 becomes EINVAL, and an empty path becomes ENOENT.
  if (wide.empty()) return path.empty() ? ENOENT : EINVAL;
  auto security = std::make_unique<PrivateSecurity>();
  // The security is built before the file exists, so the file is created with it already in place.
  if (const DWORD error = BuildPrivateSecurity(*security); error != ERROR_SUCCESS) return ErrnoOf(error);
  // CREATE_NEW fails on any name already there, a link included, and leaves it as it is.
  const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &security->attributes,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ErrnoOf(::GetLastError());
  // Marked as owned, so Close will close this handle.
  target = {reinterpret_cast<std::intptr_t>(file), true};
  return 0;
}

FileTarget StandardErrorTarget() {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  // A process without a standard error handle gets an empty target, and its writes have nowhere to
  // go.
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return {};
  return {reinterpret_cast<std::intptr_t>(error), false};
}

bool WriteAll(const FileTarget& target, const char* data, std::size_t size) {
  const auto handle = reinterpret_cast<HANDLE>(target.handle);
  while (size > 0) {
    // WriteFile takes a DWORD count, so each call writes at most 2^30 bytes; a 3 GiB buffer takes
    // three calls.
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    // A write that moves no bytes counts as a failure; otherwise the loop would never end.
    if (!::WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

void Close(FileTarget& target) {
  // Standard error is not owned, so it stays open; the target is emptied either way.
  if (target.owned && target.handle != FileTarget::kNone) ::CloseHandle(reinterpret_cast<HANDLE>(target.handle));
  target = {};
}

std::string ProgramName() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    // A result that fills the whole buffer may be cut short, so the buffer doubles (260, then 520,
    // and so on) until the path fits.
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) break;
    path.resize(path.size() * 2);
  }
  // The stem drops the folder and the extension, so C:\tools\flash.exe gives flash.
  const std::wstring stem = std::filesystem::path(path.data()).stem().wstring();
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, stem.data(), static_cast<int>(stem.size()), nullptr, 0,
                                         nullptr, nullptr);
  // A failed conversion leaves the name empty.
  std::string name(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, stem.data(), static_cast<int>(stem.size()), name.data(), size, nullptr,
                          nullptr);
  }
  return name;
}

std::uint64_t ProcessId() { return ::GetCurrentProcessId(); }

}  // namespace platform::trace::detail
