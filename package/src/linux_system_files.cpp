// Files and memory of the package module on Linux: /proc for names, mmap and
// madvise for the image.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "heap.h"
#include "system_files.h"

namespace system_files {
namespace {

std::string ReadLink(const std::string& link) {
  std::array<char, 4096> path{};
  ssize_t length = readlink(link.c_str(), path.data(), path.size() - 1);
  return length <= 0 ? std::string() : std::string(path.data(), static_cast<std::size_t>(length));
}

}  // namespace

std::string ProgramDirectory() {
  std::string program = ReadLink("/proc/self/exe");
  auto slash = program.rfind('/');
  return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

const char* FileNamePart(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

std::string NameOfOpenFile(std::FILE* file) {
  std::string path = ReadLink("/proc/self/fd/" + std::to_string(fileno(file)));
  return path.empty() ? path : std::string(FileNamePart(path.c_str()));
}

unsigned char* Reserve(std::size_t size) {
  void* area = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return area == MAP_FAILED ? nullptr : static_cast<unsigned char*>(area);
}

// Reserved pages are writable already; memory comes as they are written.
bool Commit(unsigned char*, std::size_t) { return true; }

void Discard(unsigned char* begin, std::size_t length) { madvise(begin, length, MADV_DONTNEED); }

void Free(unsigned char* area, std::size_t size) { munmap(area, size); }

void PreferHugePages(void* begin, std::size_t length) {
#ifdef MADV_HUGEPAGE
  // Small buffers would only be rounded up to a huge page.
  if (length < 4 * package_heap::HUGE_PAGE) return;
  void* pages = nullptr;
  std::size_t size = 0;
  if (package_heap::PagesInside(begin, length, package_heap::SMALL_PAGE, &pages, &size))
    madvise(pages, size, MADV_HUGEPAGE);
#endif
}

void PopulatePages(void* begin, std::size_t length) {
#ifdef MADV_POPULATE_WRITE
  void* pages = nullptr;
  std::size_t size = 0;
  if (package_heap::PagesInside(begin, length, package_heap::SMALL_PAGE, &pages, &size))
    madvise(pages, size, MADV_POPULATE_WRITE);
#endif
}

}  // namespace system_files
