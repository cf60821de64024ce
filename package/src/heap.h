// Heap helpers for the package's C records: they are allocated with malloc so
// that a failed allocation is a null pointer the reader reports as
// PKG_E_NO_MEMORY, and owned by unique_ptr until a record takes them over.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "package/package.h"

namespace package_heap {

struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};
using Bytes = std::unique_ptr<unsigned char, FreeDeleter>;
using Text = std::unique_ptr<char, FreeDeleter>;

struct EntryDeleter {
  void operator()(PackageEntry* entry) const { FreePackageEntry(entry); }
};
using Entry = std::unique_ptr<PackageEntry, EntryDeleter>;

struct InfoDeleter {
  void operator()(EntryInfo* info) const;
};
using Info = std::unique_ptr<EntryInfo, InfoDeleter>;

template <class T>
T* AllocZeroed() {
  return static_cast<T*>(std::calloc(1, sizeof(T)));
}

inline constexpr std::uintptr_t SMALL_PAGE = 4096;
inline constexpr std::uintptr_t HUGE_PAGE = 2 * 1024 * 1024;

// Whole pages inside [begin, begin + length), in units of `unit` bytes.
inline bool PagesInside(void* begin, std::size_t length, std::uintptr_t unit, void** pages, std::size_t* size) {
  std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + unit - 1) & ~(unit - 1);
  std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(begin) + length) & ~(unit - 1);
  if (last <= first) return false;
  *pages = reinterpret_cast<void*>(first);
  *size = last - first;
  return true;
}

// A NUL-terminated heap copy of length bytes (which may hold NULs themselves).
inline char* CopyText(const char* text, std::size_t length) {
  auto* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy != nullptr) {
    std::memcpy(copy, text, length);
    copy[length] = '\0';
  }
  return copy;
}

// Replaces *slot with a copy of text; false when the copy could not be made.
inline bool ReplaceText(char** slot, const char* text, std::size_t length) {
  char* copy = CopyText(text, length);
  if (copy == nullptr) return false;
  std::free(*slot);
  *slot = copy;
  return true;
}

}  // namespace package_heap
