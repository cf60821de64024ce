/*
 * Open makes the COM port directory. Each Link then puts a symbolic link COM<port> to a device
 * path in it and remembers the link's full path. The destructor unlinks only those remembered
 * paths, so other files in the directory stay as they are.
 */
#include "sim/transport/com_port_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "serving_thread.h"

namespace sim::transport {

std::unique_ptr<ComPortDirectory> ComPortDirectory::Open(const std::string& directory, std::string* error) {
  std::error_code failure;
  std::filesystem::create_directories(directory, failure);
  if (failure || !std::filesystem::is_directory(directory)) {
    if (error) *error = directory + ": " + (failure ? failure.message() : "not a directory");
    return nullptr;
  }
  return std::unique_ptr<ComPortDirectory>(new ComPortDirectory(directory));
}

ComPortDirectory::~ComPortDirectory() {
  for (const std::string& link : links_) ::unlink(link.c_str());
}

bool ComPortDirectory::Link(std::uint16_t port, const std::string& devicePath, std::string* error) {
  std::string link = directory_ + "/COM" + std::to_string(port);
  struct stat existing {};
  // lstat, not stat, so a dangling link from an earlier run whose pty is gone is still seen as a
  // link and replaced, rather than making symlink fail with EEXIST.
  if (::lstat(link.c_str(), &existing) == 0) {
    if (!S_ISLNK(existing.st_mode)) {
      if (error) *error = link + ": exists and is not a symbolic link";
      return false;
    }
    ::unlink(link.c_str());  // left behind by an earlier run
  }
  if (::symlink(devicePath.c_str(), link.c_str()) != 0) {
    if (error) *error = ErrnoText(link.c_str());
    return false;
  }
  links_.push_back(link);
  return true;
}

}  // namespace sim::transport
