#include "package_image.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kReadChunk = 1024 * 1024;
constexpr std::uintptr_t kPage = 4096;

}  // namespace

PackageImage::~PackageImage() {
  if (bytes_ != nullptr) munmap(bytes_, reserved_);
}

// Address space for the largest package is reserved up front and only the
// pages read into are ever backed, so a file whose length is unknown (a pipe)
// or changes while it is read is never copied twice.
bool PackageImage::Reserve(std::size_t capacity) {
  if (bytes_ != nullptr) munmap(bytes_, reserved_);
  bytes_ = nullptr;
  size_ = 0;
  reserved_ = (std::max<std::size_t>(capacity, 1) + kPage - 1) & ~(kPage - 1);
  void* area = mmap(nullptr, reserved_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (area == MAP_FAILED) return false;
  bytes_ = static_cast<unsigned char*>(area);
  return true;
}

int32_t PackageImage::Load(std::FILE* file) {
  if (file == nullptr) return PKG_E_READ;
  // One byte more than expected tells an over-long (or growing) file from
  // one of the size expected. A regular file is expected to keep its size;
  // anything else may be as long as the largest package.
  std::size_t limit = static_cast<std::size_t>(PKG_MAX_PACKAGE_SIZE) + 1;
  struct stat info {};
  long here = std::ftell(file);
  if (int fd = fileno(file); fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && here >= 0) {
    auto remaining = static_cast<std::size_t>(std::max<off_t>(info.st_size - here, 0));
    limit = std::min(limit, remaining + 1);
  }
  if (!Reserve(limit)) return PKG_E_NO_MEMORY;
  std::size_t length = 0;
  while (length < limit) {
    std::size_t got = std::fread(bytes_ + length, 1, std::min(kReadChunk, limit - length), file);
    length += got;
    if (got == 0) break;
  }
  if (std::ferror(file) != 0 || length == limit) return PKG_E_READ;
  size_ = static_cast<int64_t>(length);
  return 0;
}

int32_t PackageImage::Assign(const unsigned char* bytes, std::size_t size) {
  if (size > static_cast<std::size_t>(PKG_MAX_PACKAGE_SIZE)) return PKG_E_READ;
  if (!Reserve(size)) return PKG_E_NO_MEMORY;
  if (size != 0) std::memcpy(bytes_, bytes, size);
  size_ = static_cast<int64_t>(size);
  return 0;
}

void PackageImage::Release(int64_t from, int64_t to) {
  if (bytes_ == nullptr || from < 0 || to > size_ || from >= to) return;
  auto begin = (reinterpret_cast<std::uintptr_t>(bytes_) + static_cast<std::uintptr_t>(from) + kPage - 1) & ~(kPage - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(bytes_) + static_cast<std::uintptr_t>(to)) & ~(kPage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

int32_t SignedLength(const PackageImage& image) {
  int64_t length = image.Size() - static_cast<int64_t>(sizeof(PackageRecord::signature));
  return length > 0 ? static_cast<int32_t>(length) : 0;
}
