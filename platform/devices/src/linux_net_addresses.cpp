#include "linux_net_addresses.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace platform {
namespace {

// The kernel answers a dump at once; these only bound a misbehaving socket.
constexpr int kNetlinkTimeoutSeconds = 1;
constexpr int kNetlinkReadLimit = 256;
constexpr std::size_t kNetlinkBufferSize = 32 * 1024;

struct SocketCloser {
  int fd;
  ~SocketCloser() { ::close(fd); }
};

constexpr std::size_t NetlinkAlign(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

template <typename T>
T ReadAt(const char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// One RTM_NEWADDR of the dump (length bytes, checked by the caller), when it is
// an IPv4 address of the interface. Read by offsets: the buffer's bytes are
// only copied out, never cast.
std::optional<InterfaceAddress> AddressOfMessage(const char* message, std::size_t length, unsigned interfaceIndex) {
  const std::size_t bodyAt = NetlinkAlign(sizeof(nlmsghdr));
  if (ReadAt<nlmsghdr>(message).nlmsg_type != RTM_NEWADDR || length < bodyAt + sizeof(ifaddrmsg)) return std::nullopt;
  const auto header = ReadAt<ifaddrmsg>(message + bodyAt);
  if (header.ifa_family != AF_INET || header.ifa_index != interfaceIndex) return std::nullopt;
  std::uint32_t flags = header.ifa_flags;
  std::optional<Ipv4> local, address;
  for (std::size_t at = bodyAt + NetlinkAlign(sizeof(ifaddrmsg)); at + sizeof(rtattr) <= length;) {
    const auto attribute = ReadAt<rtattr>(message + at);
    if (attribute.rta_len < sizeof(rtattr) || at + attribute.rta_len > length) break;
    if (attribute.rta_len == sizeof(rtattr) + sizeof(std::uint32_t)) {
      const auto word = ReadAt<std::uint32_t>(message + at + sizeof(rtattr));
      if (attribute.rta_type == IFA_LOCAL) local = ntohl(word);
      if (attribute.rta_type == IFA_ADDRESS) address = ntohl(word);
      if (attribute.rta_type == IFA_FLAGS) flags = word;
    }
    at += NetlinkAlign(attribute.rta_len);
  }
  // IFA_LOCAL is the host's own address; IFA_ADDRESS the peer's on a point-to-point link.
  const std::optional<Ipv4> own = local ? local : address;
  if (!own) return std::nullopt;
  return InterfaceAddress{*own, (flags & IFA_F_PERMANENT) == 0};
}

enum class Walk { Next, Stop };

// The kernel's messages on fd, datagram by datagram, each whole message handed
// to visit until it says Stop or nothing more arrives (then false). Messages
// from anyone but the kernel are dropped.
template <typename Visit>
bool ReadKernelMessages(int fd, Visit visit) {
  std::vector<char> buffer(kNetlinkBufferSize);
  for (int reads = 0; reads < kNetlinkReadLimit; ++reads) {
    sockaddr_nl sender{};
    socklen_t senderLength = sizeof sender;
    const ssize_t received =
        ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (received <= 0) return false;
    if (sender.nl_pid != 0) continue;
    const auto size = static_cast<std::size_t>(received);
    for (std::size_t at = 0; at + sizeof(nlmsghdr) <= size;) {
      const auto header = ReadAt<nlmsghdr>(buffer.data() + at);
      if (header.nlmsg_len < sizeof header || at + header.nlmsg_len > size) break;
      if (visit(header, buffer.data() + at) == Walk::Stop) return true;
      at += NetlinkAlign(header.nlmsg_len);
    }
  }
  return false;
}

}  // namespace

std::vector<InterfaceAddress> ReadInterfaceAddresses(unsigned interfaceIndex) {
  std::vector<InterfaceAddress> found;
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return found;
  SocketCloser closer{fd};
  const timeval timeout{kNetlinkTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  struct {
    nlmsghdr header;
    ifaddrmsg body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETADDR;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.body.ifa_family = AF_INET;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
    return {};

  bool complete = false;
  ReadKernelMessages(fd, [&](const nlmsghdr& header, const char* message) {
    complete = header.nlmsg_type == NLMSG_DONE;
    if (complete || header.nlmsg_type == NLMSG_ERROR) return Walk::Stop;
    if (auto address = AddressOfMessage(message, header.nlmsg_len, interfaceIndex)) found.push_back(*address);
    return Walk::Next;
  });
  if (!complete) found.clear();
  return found;
}

AddressWatch::AddressWatch() {
  fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd_ < 0) return;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_IPV4_IFADDR;
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

AddressWatch::~AddressWatch() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<unsigned> AddressWatch::TakeNewAddresses() {
  std::vector<unsigned> indexes;
  if (fd_ < 0) return indexes;
  // Reads until nothing more is waiting; a lost event is followed by the next.
  ReadKernelMessages(fd_, [&](const nlmsghdr& header, const char* message) {
    const std::size_t bodyAt = NetlinkAlign(sizeof(nlmsghdr));
    if (header.nlmsg_type == RTM_NEWADDR && header.nlmsg_len >= bodyAt + sizeof(ifaddrmsg)) {
      const auto body = ReadAt<ifaddrmsg>(message + bodyAt);
      if (body.ifa_family == AF_INET) indexes.push_back(body.ifa_index);
    }
    return Walk::Next;
  });
  return indexes;
}

}  // namespace platform
