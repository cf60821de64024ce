// The file's DACL must be protected and hold one entry, allowing the user who
// runs the test.
#include <windows.h>

#include <vector>

#include "private_file_check.h"

namespace platform::trace::test {
namespace {

std::vector<BYTE> CurrentUser() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  if (!::GetTokenInformation(token, TokenUser, user.data(), size, &size)) user.clear();
  ::CloseHandle(token);
  return user;
}

}  // namespace

std::string WhyAccessCannotBeChecked() {
  // Wine answers a file's security from its Unix mode bits and keeps no DACL
  // given at creation: what the file allows is proven on Windows itself.
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr) {
    return "under Wine, file security is made up from Unix mode bits";
  }
  return "";
}

std::string WiderAccessThanTheUser(const std::filesystem::path& path) {
  const SECURITY_INFORMATION wanted = DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  ::GetFileSecurityW(path.c_str(), wanted, nullptr, 0, &size);
  std::vector<BYTE> descriptor(size);
  if (size == 0 || !::GetFileSecurityW(path.c_str(), wanted, descriptor.data(), size, &size)) {
    return "no security descriptor";
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor.data(), &control, &revision);
  if ((control & SE_DACL_PROTECTED) == 0) return "DACL not protected: entries inherited from the folder apply";
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL acl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor.data(), &present, &acl, &defaulted) || !present || acl == nullptr) {
    return "no DACL (everyone has access)";
  }
  if (acl->AceCount != 1) return std::to_string(acl->AceCount) + " entries";
  void* ace = nullptr;
  if (!::GetAce(acl, 0, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
    return "entry is not an allowing one";
  }
  const std::vector<BYTE> user = CurrentUser();
  if (user.empty()) return "no user";
  PSID sid = reinterpret_cast<TOKEN_USER*>(const_cast<BYTE*>(user.data()))->User.Sid;
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  return ::EqualSid(sid, &allowed->SidStart) ? "" : "entry is for another account";
}

}  // namespace platform::trace::test
