#include "package_image.h"

#include "reader_errors.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "heap.h"
#include "system_files.h"

namespace {

constexpr std::size_t kReadChunk = 1024 * 1024;
// From this size on an image takes huge pages (see PreferHugePages).
constexpr int64_t kHugeImage = 4 * package_heap::HUGE_PAGE;

}  // namespace

PackageImage::~PackageImage() {
  if (bytes_ != nullptr) system_files::Free(bytes_, reserved_);
}

// Address space for the largest package is reserved up front and only the
// pages read into are ever backed, so a file whose length is unknown (a pipe)
// or changes while it is read is never copied twice.
bool PackageImage::Reserve(std::size_t capacity) {
  if (bytes_ != nullptr) system_files::Free(bytes_, reserved_);
  bytes_ = nullptr;
  size_ = 0;
  releasedUpTo_ = 0;
  reserved_ = (std::max<std::size_t>(capacity, 1) + package_heap::SMALL_PAGE - 1) & ~(package_heap::SMALL_PAGE - 1);
  bytes_ = system_files::Reserve(reserved_);
  return bytes_ != nullptr;
}

std::error_code PackageImage::Load(std::FILE* file) {
  if (file == nullptr) return ReaderError::Read;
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
  if (!Reserve(limit)) return ReaderError::NoMemory;
  if (limit <= static_cast<std::size_t>(PKG_MAX_PACKAGE_SIZE)) {
    system_files::PreferHugePages(bytes_, limit);
    system_files::PopulatePages(bytes_, limit);
  }
  std::size_t length = 0;
  while (length < limit) {
    std::size_t chunk = std::min(kReadChunk, limit - length);
    if (!system_files::Commit(bytes_ + length, chunk)) return ReaderError::NoMemory;
    std::size_t got = std::fread(bytes_ + length, 1, chunk, file);
    length += got;
    if (got == 0) break;
  }
  if (std::ferror(file) != 0 || length == limit) return ReaderError::Read;
  size_ = static_cast<int64_t>(length);
  return {};
}

std::error_code PackageImage::Assign(const unsigned char* bytes, std::size_t size) {
  if (size > static_cast<std::size_t>(PKG_MAX_PACKAGE_SIZE)) return ReaderError::Read;
  if (!Reserve(size) || !system_files::Commit(bytes_, size)) return ReaderError::NoMemory;
  if (size != 0) std::memcpy(bytes_, bytes, size);
  size_ = static_cast<int64_t>(size);
  return {};
}

// Whole pages only, huge ones in a large image: splitting one costs more
// than the memory it frees.
// The reader goes forward, so what lies below the last release is gone already.
void PackageImage::Release(int64_t from, int64_t to) {
  if (bytes_ == nullptr || from < 0 || to > size_ || from >= to) return;
  void* pages = nullptr;
  std::size_t size = 0;
  const std::uintptr_t unit = size_ >= kHugeImage ? package_heap::HUGE_PAGE : package_heap::SMALL_PAGE;
  if (!package_heap::PagesInside(bytes_ + from, static_cast<std::size_t>(to - from), unit, &pages, &size))
    return;
  auto* begin = std::max(static_cast<unsigned char*>(pages), bytes_ + releasedUpTo_);
  auto* end = static_cast<unsigned char*>(pages) + size;
  if (end <= begin) return;
  system_files::Discard(begin, static_cast<std::size_t>(end - begin));
  releasedUpTo_ = end - bytes_;
}

int32_t SignedLength(const PackageImage& image) {
  int64_t length = image.Size() - static_cast<int64_t>(sizeof(PackageRecord::signature));
  return length > 0 ? static_cast<int32_t>(length) : 0;
}
