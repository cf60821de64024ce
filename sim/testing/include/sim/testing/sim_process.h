// Test fixture: voxa-sim run as a child process, its standard output read
// line by line (the daemon prints "ready" once it serves its socket).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace simtest {

class SimProcess {
 public:
  // Starts the executable with these arguments; Started() tells whether it ran.
  SimProcess(const std::string& executable, const std::vector<std::string>& arguments);
  // A process not stopped by then is killed: a test that failed half way
  // leaves nothing running.
  ~SimProcess();

  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // The next line of output with its '\n' (at most 255 characters), or ""
  // when the output has ended.
  std::string ReadLine();
  // Sends the signal and waits for the end: the exit code, or -1 when the
  // process did not exit by itself (or never started).
  int Stop(int signal = SIGTERM);

 private:
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
  bool stopped_ = false;
};

}  // namespace simtest
