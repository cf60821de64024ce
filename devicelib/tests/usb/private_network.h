// A network namespace of the test process's own, with a veth pair whose host
// end stands for a terminal's USB network interface. Addresses are set only
// in there; nothing reaches the machine's own networks, and the namespace and
// its interfaces go with the process.
//
// The process must enter it before it starts any thread (threads keep the
// namespace they were started in): EnterPrivateNetwork() is meant for a
// static initialiser.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace pxt::test {

inline constexpr char kHostInterface[] = "vxnet0";  // the terminal's interface as the host sees it
inline constexpr char kPeerInterface[] = "vxnet1";

// Why the namespace could not be made ("" when it was).
inline std::string& PrivateNetworkProblem() {
  static std::string problem = "the private network was never entered";
  return problem;
}

// Runs ip(8) with these arguments, no shell; true when it exits with 0.
inline bool Ip(const std::vector<std::string>& arguments) {
  for (const char* program : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (::access(program, X_OK) != 0) continue;
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, program, nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return false;
}

// An unprivileged user gets the namespace inside a user namespace of its own.
inline bool EnterUserNamespace() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  std::ofstream("/proc/self/setgroups") << "deny";
  std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
  std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  return true;
}

inline bool EnterPrivateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0 && !EnterUserNamespace()) {
    PrivateNetworkProblem() = std::string("this machine forbids a network namespace: ") + std::strerror(errno);
    return false;
  }
  const bool made = Ip({"link", "set", "lo", "up"}) &&
                    Ip({"link", "add", kHostInterface, "type", "veth", "peer", "name", kPeerInterface}) &&
                    Ip({"link", "set", kHostInterface, "up"}) && Ip({"link", "set", kPeerInterface, "up"});
  PrivateNetworkProblem() = made ? "" : "ip(8) cannot make a veth pair in the test's network namespace";
  return made;
}

// The host interface holds exactly these addresses ("A/len", with "dynamic"
// after it for one with a lifetime, as a DHCP client leaves it).
inline bool SetHostAddresses(const std::vector<std::pair<std::string, bool>>& addresses) {
  if (!Ip({"-4", "addr", "flush", "dev", kHostInterface})) return false;
  for (const auto& [address, dynamic] : addresses) {
    std::vector<std::string> arguments{"addr", "add", address, "dev", kHostInterface};
    if (dynamic) arguments.insert(arguments.end(), {"valid_lft", "600", "preferred_lft", "600"});
    if (!Ip(arguments)) return false;
  }
  return true;
}

inline unsigned HostInterfaceIndex() { return ::if_nametoindex(kHostInterface); }

}  // namespace pxt::test
