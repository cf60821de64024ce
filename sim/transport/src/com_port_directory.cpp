#include "sim/transport/com_port_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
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

std::optional<std::string> ComDirArgument(int argc, const char* const* argv) {
  constexpr const char* kOption = "--com-dir";
  const std::size_t optionLength = std::strlen(kOption);
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, kOption) == 0 && i + 1 < argc) return std::string(argv[i + 1]);
    if (std::strncmp(argument, kOption, optionLength) == 0 && argument[optionLength] == '=') {
      return std::string(argument + optionLength + 1);
    }
  }
  return std::nullopt;
}

}  // namespace sim::transport
