// Feeds arbitrary bytes through the configuration file reader and name parser.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  char path[] = "/tmp/pxtupgrade_fuzz_XXXXXX";
  // mkstemp turns the six X's into a unique name and opens that file, so concurrent fuzz runs
  // never write to the same path.
  const int fd = mkstemp(path);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    unlink(path);
    return 0;
  }
  close(fd);
  std::string text;
  if (wizard::ReadConfigFile(path, text) == 0) {
    wizard::ConfiguredNames names;
    const std::size_t count = wizard::ParseConfiguredNames(text, names);
    // Either breach aborts so the fuzzer records it: a count above kMaxConfiguredNames, or a
    // non-empty entry just past the last one counted.
    if (count > wizard::kMaxConfiguredNames || !names[count].empty()) std::abort();
  }
  unlink(path);
  return 0;
}
