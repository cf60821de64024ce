// Heap helpers for the package's C records: they are allocated with malloc so
// that a failed allocation is a null pointer the reader reports as
// PKG_E_NO_MEMORY, and owned by unique_ptr until a record takes them over.
#pragma once

#include <sys/mman.h>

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

// A buffer for an entry's data. Large buffers are populated in one go (and
// with huge pages where the system offers them) instead of one page fault per
// page while the file is read into them; the contents are the same.
inline unsigned char* AllocEntryData(std::size_t size) {
  auto* data = static_cast<unsigned char*>(std::malloc(size));
  constexpr std::size_t kLarge = 1024 * 1024;
  if (data == nullptr || size < kLarge) return data;
  constexpr std::uintptr_t kPage = 4096;
  std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kPage - 1);
  if (end > begin) {
    void* pages = reinterpret_cast<void*>(begin);
#ifdef MADV_HUGEPAGE
    madvise(pages, end - begin, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    madvise(pages, end - begin, MADV_POPULATE_WRITE);
#endif
  }
  return data;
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
