// Files and memory of the package module on Windows: the module and handle
// names the system keeps, reserved and committed virtual memory for the image.
#include <windows.h>
#include <io.h>

#include <array>
#include <cstring>

#include "system_files.h"

namespace system_files {

std::string ProgramDirectory() {
  std::array<char, MAX_PATH * 4> path{};
  DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return {};
  std::string program(path.data(), length);
  auto separator = program.find_last_of("\\/");
  return separator == std::string::npos ? std::string() : program.substr(0, separator);
}

// Both separators name folders on Windows.
const char* FileNamePart(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return name;
}

std::string NameOfOpenFile(std::FILE* file) {
  intptr_t handle = _get_osfhandle(_fileno(file));
  if (handle == -1) return {};
  std::array<char, MAX_PATH * 4> path{};
  DWORD length = GetFinalPathNameByHandleA(reinterpret_cast<HANDLE>(handle), path.data(),
                                           static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
  if (length == 0 || length >= path.size()) return {};
  return FileNamePart(path.data());
}

unsigned char* Reserve(std::size_t size) {
  return static_cast<unsigned char*>(VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_READWRITE));
}

// The system does not overcommit: pages are committed as the image is read.
bool Commit(unsigned char* begin, std::size_t length) {
  return length == 0 || VirtualAlloc(begin, length, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

// Decommitted pages would fault when read; committed again they read as zero
// and take memory only when written.
void Discard(unsigned char* begin, std::size_t length) {
  if (VirtualFree(begin, length, MEM_DECOMMIT)) VirtualAlloc(begin, length, MEM_COMMIT, PAGE_READWRITE);
}

void Free(unsigned char* area, std::size_t) { VirtualFree(area, 0, MEM_RELEASE); }

// Large pages need a privilege users do not have; committed memory is there.
void PreferHugePages(void*, std::size_t) {}
void PopulatePages(void*, std::size_t) {}

}  // namespace system_files
