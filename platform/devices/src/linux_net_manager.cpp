/*
 * Asks nmcli for an interface's DHCPv4 options and turns its terse output into a DhcpLease.
 * AskNetworkManager checks the name and the program, then spawns nmcli with only stdout on a pipe,
 * stdin and stderr on /dev/null, an empty signal mask and an environment of only LC_ALL=C.
 * ReadOutput gathers the output within two seconds and 64 KiB. The child is then killed and
 * reaped, and ParseNmcliDhcpOptions takes the options apart. The parent must close its write end
 * before reading, or the pipe would never report end of file.
 */
#include "linux_net_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace platform {
namespace {

constexpr auto kAnswerTime = std::chrono::milliseconds(2000);
constexpr std::size_t kOutputLimit = 64 * 1024;

// Also strips a trailing '\r', but only at the end.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The child's output until it closes it, the limit or the deadline.
std::string ReadOutput(int fd) {
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
  char chunk[4096];
  while (output.size() < kOutputLimit) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A passed deadline, like a poll error or timeout below, discards the partial output, so a
    // slow answer gives nothing.
    if (left.count() <= 0) return {};
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return {};
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // End of file means the child closed stdout. Reaching the limit also ends the loop, though the
    // last chunk can take output up to 4095 bytes past it.
    if (n <= 0) break;
    output.append(chunk, static_cast<std::size_t>(n));
  }
  return output;
}

}  // namespace

std::optional<DhcpLease> ParseNmcliDhcpOptions(std::string_view output) {
  std::optional<Ipv4> address, server;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (line.rfind("DHCP4.OPTION", 0) != 0) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    line.remove_prefix(colon + 1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    if (key == "ip_address") address = ParseDottedIpv4(value);
    if (key == "dhcp_server_identifier") server = ParseDottedIpv4(value);
  }
  // Applies the same rule as the lease files: both addresses must be present and non-zero.
  if (!address || !server || *address == 0 || *server == 0) return std::nullopt;
  return DhcpLease{*address, *server};
}

std::optional<DhcpLease> AskNetworkManager(const std::string& root, const std::string& interfaceName) {
  // The name is one argument and a plain one: never an option of nmcli's.
  if (!IsPlainInterfaceName(interfaceName) || interfaceName.front() == '-') return std::nullopt;
  const std::string program = root + "/usr/bin/nmcli";
  if (::access(program.c_str(), X_OK) != 0) return std::nullopt;

  int pipeFds[2];
  // Both ends are close-on-exec; dup2 onto stdout gives the child an fd 1 without that flag, so
  // nmcli keeps only that.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  Fd readEnd{pipeFds[0]};
  Fd writeEnd{pipeFds[1]};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  // An empty mask keeps nmcli from inheriting any signals blocked in this process.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> words{"nmcli", "-t", "-f", "DHCP4", "device", "show", interfaceName};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string locale = "LC_ALL=C";
  // Only LC_ALL=C is passed, so the output keys are not translated and no other variable reaches
  // nmcli.
  char* environment[] = {locale.data(), nullptr};
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return std::nullopt;
  ::close(writeEnd.fd);
  // The parent's copy of the write end is closed before reading so the read sees end of file once
  // nmcli exits; -1 keeps Fd from closing it again.
  writeEnd.fd = -1;

  const std::string output = ReadOutput(readEnd.fd);
  ::kill(child, SIGKILL);  // done with it, whether it ended or not
  int status = 0;
  // Retries on EINTR so the killed child is always reaped and no zombie remains.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return ParseNmcliDhcpOptions(output);
}

}  // namespace platform
