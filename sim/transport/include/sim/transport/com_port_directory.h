// Publishes the simulator's serial lines as COM ports: a directory of
// symbolic links COM<n> -> /dev/pts/<k>, the place where the CT-API library
// looks them up (its setting VOXA_COM_DIR).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim::transport {

class ComPortDirectory {
 public:
  // Creates the directory (and its parents) when missing.
  static std::unique_ptr<ComPortDirectory> Open(const std::string& directory, std::string* error);
  // Removes the links this object made.
  ~ComPortDirectory();
  ComPortDirectory(const ComPortDirectory&) = delete;
  ComPortDirectory& operator=(const ComPortDirectory&) = delete;

  // COM<port> -> devicePath. An existing link of that name is replaced; any
  // other kind of file is left alone and reported.
  bool Link(std::uint16_t port, const std::string& devicePath, std::string* error);
  const std::string& Directory() const { return directory_; }

 private:
  explicit ComPortDirectory(std::string directory) : directory_(std::move(directory)) {}
  std::string directory_;
  std::vector<std::string> links_;
};

}  // namespace sim::transport
