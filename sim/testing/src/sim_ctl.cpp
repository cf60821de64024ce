/*
 * Runs the simulator's ctl command as a child process and collects its exit code, standard output
 * and standard error through two pipes, or renders the same command as a single shell line. Both
 * paths build their words through CtlWords, so the argument order is the same for each.
 */
#include "sim/testing/sim_ctl.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

namespace simtest {
namespace {

std::vector<std::string> CtlWords(const std::string& executable, const std::string& socket,
                                  const std::vector<std::string>& arguments) {
  std::vector<std::string> words{executable, "ctl", "--socket", socket};
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

std::string ShellQuoted(const std::string& word) {
  std::string quoted = "'";
  // A single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Reads both pipes to their end, whichever has something.
void Drain(int outFd, int errFd, CtlOutput& output) {
  std::array<pollfd, 2> fds{{{outFd, POLLIN, 0}, {errFd, POLLIN, 0}}};
  std::string* const into[] = {&output.out, &output.err};
  int open = 2;
  while (open > 0) {
    // Waits without a timeout; a poll error ends draining with whatever was read so far.
    if (::poll(fds.data(), fds.size(), -1) < 0) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // A pipe at its end gets a negative descriptor, which poll ignores.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      // End of file or a read error closes that side; draining ends once both sides are closed.
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

CtlOutput RunSimCtl(const std::string& executable, const std::string& socket,
                    const std::vector<std::string>& arguments) {
  CtlOutput output;
  // Everything the child needs is built before fork: a threaded test may
  // hold locks the child would otherwise wait on.
  std::vector<std::string> words = CtlWords(executable, socket, arguments);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int out[2];
  int err[2];
  // O_CLOEXEC keeps the pipe descriptors out of the executed program; only the copies made by dup2
  // onto standard output and standard error survive exec.
  if (::pipe2(out, O_CLOEXEC) != 0) return output;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return output;
  }
  const pid_t pid = ::fork();
  // In the child a failed exec exits with 127.
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends are closed first, otherwise the reads would never see end of file.
  if (pid > 0) Drain(out[0], err[0], output);
  ::close(out[0]);
  ::close(err[0]);
  // A failed fork leaves exitCode at -1.
  if (pid < 0) return output;
  int status = 0;
  // A child ended by a signal leaves exitCode at -1.
  if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) output.exitCode = WEXITSTATUS(status);
  return output;
}

std::string SimCtlCommandLine(const std::string& executable, const std::string& socket,
                              const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& word : CtlWords(executable, socket, arguments)) line += (line.empty() ? "" : " ") + ShellQuoted(word);
  return line;
}

}  // namespace simtest
