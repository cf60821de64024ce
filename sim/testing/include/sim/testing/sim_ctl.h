// Test support: `voxa-sim ctl --socket SOCKET ...` against a running daemon,
// as a user or a script calls it.
#pragma once

#include <string>
#include <vector>

namespace simtest {

struct CtlOutput {
  int exitCode = -1;  // -1 when it could not run or did not exit by itself
  std::string out;    // standard output: the state JSON, say
  std::string err;    // standard error: why a command was refused
};

// Runs the command to its end, without a shell.
CtlOutput RunSimCtl(const std::string& executable, const std::string& socket, const std::vector<std::string>& arguments);

// The same command as one line for sh, every word quoted, for a test that
// puts it into a longer shell line (a loop that waits for a state, say).
std::string SimCtlCommandLine(const std::string& executable, const std::string& socket,
                              const std::vector<std::string>& arguments);

}  // namespace simtest
