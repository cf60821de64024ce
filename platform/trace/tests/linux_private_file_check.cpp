/*
 * Linux answers file access from permission bits alone, so access can always be checked, and only
 * mode 0600 passes.
 */
#include <sys/stat.h>

#include "private_file_check.h"

namespace platform::trace::test {

std::string WhyAccessCannotBeChecked() { return ""; }

std::string WiderAccessThanTheUser(const std::filesystem::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return "cannot stat";
  const unsigned mode = info.st_mode & 0777;
  // to_string prints in decimal, so mode 0644 reads "mode 420".
  return mode == 0600 ? "" : "mode " + std::to_string(mode);
}

}  // namespace platform::trace::test
