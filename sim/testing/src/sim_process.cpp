/*
 * Runs an executable as a child process with its standard output piped back, to be read a line at
 * a time. Stop signals the child once and reaps it; the destructor kills a child not yet stopped
 * with SIGKILL, then closes the pipe.
 */
#include "sim/testing/sim_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace simtest {

SimProcess::SimProcess(const std::string& executable, const std::vector<std::string>& arguments) {
  // Everything the child needs is built before fork: a threaded test may
  // hold locks the child would otherwise wait on.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the executed program, except the stdout copy made by
  // dup2, which clears the flag on the copy.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    return;
  }
  output_ = ::fdopen(fds[0], "r");
  if (output_ == nullptr) ::close(fds[0]);
}

SimProcess::~SimProcess() {
  if (pid_ > 0 && !stopped_) Stop(SIGKILL);
  if (output_ != nullptr) ::fclose(output_);
}

std::string SimProcess::ReadLine() {
  char line[256] = {};
  // Empty at end of output or without a pipe; a line longer than 255 characters comes back in
  // pieces.
  return output_ != nullptr && std::fgets(line, sizeof line, output_) != nullptr ? line : "";
}

int SimProcess::Stop(int signal) {
  if (pid_ <= 0 || stopped_) return -1;
  stopped_ = true;
  ::kill(pid_, signal);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Gives -1 for a second call, a child ended by a signal, or a child that never started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace simtest
