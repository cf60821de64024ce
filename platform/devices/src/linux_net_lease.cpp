/*
 * Finds the DHCP leases that the host's DHCP clients keep on disk for one interface and reduces
 * each to the address held and the server that gave it. FindDhcpLeases builds every candidate path
 * under a root prefix, and ReadLeaseFile fetches each file's bytes up to a size cap. One of three
 * parsers then reads them: KEY=VALUE lines, dhclient's block syntax (DhclientScanner tokens
 * gathered into statements by ApplyStatement), or a raw BOOTP message. Every parser ends in
 * Complete, which turns away a lease lacking either address. Paths built from the interface name
 * are tried only after IsPlainInterfaceName accepts it.
 */
#include "linux_net_lease.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace platform {
namespace {

// A lease file is a few hundred bytes; dhclient appends to its file, so of a
// large one only the newest part (its end) is read.
constexpr std::size_t kLeaseFileLimit = 256 * 1024;
constexpr std::size_t kInterfaceNameLimit = 15;  // IFNAMSIZ without its NUL
// Bounds how many readdir entries ReadNetworkManagerLeases looks at; in a larger directory, names
// after the 4096th entry are never considered.
constexpr unsigned kDirectoryEntryLimit = 4096;

// The DHCP message as dhcpcd stores it.
constexpr std::size_t kBootpYiaddrOffset = 16;
// The options begin right after the four marker bytes (236 + 4 = 240), so 240 is also the shortest
// message ParseDhcpcdLease accepts.
constexpr std::size_t kBootpOptionsOffset = 240;
constexpr std::size_t kBootpCookieOffset = 236;
constexpr std::uint8_t kBootpCookie[4] = {99, 130, 83, 99};
constexpr std::uint8_t kOptionPad = 0;
constexpr std::uint8_t kOptionServerIdentifier = 54;
constexpr std::uint8_t kOptionEnd = 255;

// A fixed set of whitespace characters, so the result never depends on the locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Reads four bytes in network order, most significant first: bytes 192, 168, 1, 10 give
// 0xC0A8010A. The unsigned char view keeps bytes above 127 from being sign-extended.
Ipv4 FromBytes(const char* at) {
  const auto* b = reinterpret_cast<const unsigned char*>(at);
  return Ipv4{b[0]} << 24 | Ipv4{b[1]} << 16 | Ipv4{b[2]} << 8 | Ipv4{b[3]};
}

// A usable lease names both addresses.
std::optional<DhcpLease> Complete(std::optional<Ipv4> address, std::optional<Ipv4> server) {
  if (!address || !server || *address == 0 || *server == 0) return std::nullopt;
  return DhcpLease{*address, *server};
}

// ---- dhclient ------------------------------------------------------------------

// Splits a dhclient lease file into words and the punctuation ';', '{', '}';
// quoted strings are one word without their quotes, comments are dropped.
class DhclientScanner {
 public:
  explicit DhclientScanner(std::string_view text) : text_(text) {}

  // The next token, or nullopt at the end of the text.
  std::optional<std::string_view> Next() {
    // Loops because a comment, which runs to the end of its line, may be followed by more blanks
    // or by another comment.
    for (;;) {
      while (at_ < text_.size() && IsSpace(text_[at_])) ++at_;
      if (at_ >= text_.size()) return std::nullopt;
      if (text_[at_] != '#') break;
      while (at_ < text_.size() && text_[at_] != '\n') ++at_;
    }
    const char c = text_[at_];
    if (c == ';' || c == '{' || c == '}') return text_.substr(at_++, 1);
    if (c == '"') {
      const std::size_t start = ++at_;
      while (at_ < text_.size() && text_[at_] != '"') at_ += text_[at_] == '\\' ? 2u : 1u;
      // An unterminated quote, or a backslash at the very end, leaves at_ at or past the end. The
      // clamp keeps the token within the text, and at_ ends up past size, so the next call returns
      // nullopt.
      const std::size_t end = std::min(at_, text_.size());
      at_ = end + 1;
      return text_.substr(start, end - start);
    }
    const std::size_t start = at_;
    while (at_ < text_.size() && !IsSpace(text_[at_]) && text_[at_] != ';' && text_[at_] != '{' &&
           text_[at_] != '}' && text_[at_] != '"')
      ++at_;
    return text_.substr(start, at_ - start);
  }

 private:
  // Tokens are views into this text, so the caller's buffer must outlive both the scanner and
  // every token it returned.
  std::string_view text_;
  std::size_t at_ = 0;
};

// Filled statement by statement; a later statement of the same kind overwrites the earlier value.
struct DhclientBlock {
  std::optional<std::string_view> interfaceName;
  std::optional<Ipv4> address;
  std::optional<Ipv4> server;
};

// One statement of a lease block, its words without the ';'.
void ApplyStatement(const std::vector<std::string_view>& words, DhclientBlock& block) {
  // Only exact word counts match, so a statement with extra words is ignored. An address that
  // fails to parse stores nullopt and wipes an earlier good value.
  if (words.size() == 2 && words[0] == "interface") block.interfaceName = words[1];
  if (words.size() == 2 && words[0] == "fixed-address") block.address = ParseDottedIpv4(words[1]);
  if (words.size() == 3 && words[0] == "option" && words[1] == "dhcp-server-identifier")
    block.server = ParseDottedIpv4(words[2]);
}

// ---- files ---------------------------------------------------------------------

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// A regular file's bytes, or its last kLeaseFileLimit bytes; nothing when it
// cannot be read. O_NONBLOCK: a FIFO in a lease's place never holds us up.
std::optional<std::string> ReadLeaseFile(const std::string& path) {
  // O_NOCTTY keeps a terminal device in the lease's place from becoming our controlling terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  FdCloser closer{fd};
  struct stat info {};
  // Anything but a regular file is refused here, so a FIFO or device is opened but never read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto size = static_cast<std::size_t>(info.st_size);
  // A file over the limit is read from size - limit: a 300 KiB file starts at 44 KiB. Its first
  // bytes may fall in the middle of a block, which ParseDhclientLeases skips because no "lease"
  // token comes before them.
  if (size > kLeaseFileLimit && ::lseek(fd, static_cast<off_t>(size - kLeaseFileLimit), SEEK_SET) < 0)
    return std::nullopt;
  std::string bytes(std::min(size, kLeaseFileLimit), '\0');
  std::size_t got = 0;
  // read may return fewer bytes than asked. A file that shrinks meanwhile hits end of file early,
  // and the resize below drops the unfilled tail.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// Adds at most one lease per file; a file that is unreadable or does not parse adds nothing.
template <typename Parse>
void ReadInto(std::vector<DhcpLease>& leases, const std::string& path, Parse parse) {
  if (auto bytes = ReadLeaseFile(path))
    if (auto lease = parse(*bytes)) leases.push_back(*lease);
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// NetworkManager names its lease files CLIENT-CONNECTION-INTERFACE.lease:
// "internal-" in systemd-networkd's form, "dhclient-" in dhclient's.
void ReadNetworkManagerLeases(std::vector<DhcpLease>& leases, const std::string& directory,
                              const std::string& interfaceName) {
  // The deleter closes the directory on every return path.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), &::closedir);
  if (!dir) return;
  const std::string suffix = "-" + interfaceName + ".lease";
  std::vector<std::string> names;  // sorted: the same order on every machine
  unsigned seen = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (++seen > kDirectoryEntryLimit) break;
    if (EndsWith(entry->d_name, suffix)) names.emplace_back(entry->d_name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = directory + "/" + name;
    // A name with the suffix but with neither prefix is skipped, e.g. "internal-ID-eth0.lease" is
    // parsed and "other-eth0.lease" is not.
    if (name.rfind("internal-", 0) == 0) ReadInto(leases, path, ParseNetworkdLease);
    if (name.rfind("dhclient-", 0) == 0)
      ReadInto(leases, path, [&](std::string_view text) { return ParseDhclientLeases(text, interfaceName); });
  }
}

}  // namespace

std::optional<Ipv4> ParseDottedIpv4(std::string_view text) {
  Ipv4 address = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    unsigned value = 0;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      // Stopping at a fourth digit keeps value at most 999, which cannot overflow; anything above
      // 255 is refused on the next check.
      if (++digits > 3) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(text[digits - 1] - '0');
    }
    if (digits == 0 || value > 255) return std::nullopt;
    text.remove_prefix(digits);
    address = address << 8 | value;
  }
  if (!text.empty()) return std::nullopt;
  return address;
}

// The top byte needs no mask because Ipv4 is 32 bits wide.
std::string FormatIpv4(Ipv4 address) {
  return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
         std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::optional<DhcpLease> ParseNetworkdLease(std::string_view text) {
  std::optional<Ipv4> address, server;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a newline is still handled, since npos then consumes the rest of the
    // text.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t equals = line.find('=');
    // Lines without '=' are skipped. For a repeated key the last line wins, and an unparsable
    // value clears an earlier one.
    if (equals == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    if (key == "ADDRESS") address = ParseDottedIpv4(value);
    if (key == "SERVER_ADDRESS") server = ParseDottedIpv4(value);
  }
  return Complete(address, server);
}

std::optional<DhcpLease> ParseDhclientLeases(std::string_view text, std::string_view interfaceName) {
  DhclientScanner scanner(text);
  std::optional<DhcpLease> newest;
  bool afterLease = false;  // the token before was "lease"
  while (auto token = scanner.Next()) {
    // A block opens only on "{" right after "lease". afterLease is reset on every token, so "lease
    // x {" opens nothing.
    const bool opens = *token == "{" && afterLease;
    afterLease = *token == "lease";
    if (!opens) continue;
    DhclientBlock block;
    std::vector<std::string_view> words;
    bool closed = false;
    while (auto word = scanner.Next()) {
      if (*word == "}") {
        closed = true;
        break;
      }
      if (*word == ";") {
        ApplyStatement(words, block);
        words.clear();
      } else if (words.size() < 8) {
        words.push_back(*word);
      }
    }
    afterLease = false;
    // A block cut off at the end of the file (dhclient still writing) is no lease.
    if (!closed) break;
    // A block for another interface is skipped and one without an interface statement is kept.
    // Later complete blocks replace newest, so the last one in the file wins.
    if (block.interfaceName && *block.interfaceName != interfaceName) continue;
    if (auto lease = Complete(block.address, block.server)) newest = lease;
  }
  return newest;
}

std::optional<DhcpLease> ParseDhcpcdLease(std::string_view bytes) {
  // Rejecting anything shorter than 240 bytes keeps the reads at 16..19 and 236..239 inside the
  // buffer.
  if (bytes.size() < kBootpOptionsOffset) return std::nullopt;
  for (std::size_t i = 0; i < 4; ++i)
    if (static_cast<std::uint8_t>(bytes[kBootpCookieOffset + i]) != kBootpCookie[i]) return std::nullopt;
  std::optional<Ipv4> server;
  // A pad is one byte; every other option is code, length and data. The walk ends at the end
  // option, a truncated option or the end of the buffer. For example, 54, 4, a, b, c, d at offset
  // 240 sets the server and moves on to 246.
  for (std::size_t at = kBootpOptionsOffset; at < bytes.size();) {
    const auto code = static_cast<std::uint8_t>(bytes[at]);
    if (code == kOptionEnd) break;
    if (code == kOptionPad) {
      ++at;
      continue;
    }
    if (at + 2 > bytes.size()) break;
    const auto length = static_cast<std::uint8_t>(bytes[at + 1]);
    if (at + 2 + length > bytes.size()) break;
    // A server option whose length is not four is skipped; if several appear, the last one wins.
    if (code == kOptionServerIdentifier && length == 4) server = FromBytes(bytes.data() + at + 2);
    at += 2 + length;
  }
  // yiaddr is taken even when the options hold no server, in which case Complete refuses the
  // lease.
  return Complete(FromBytes(bytes.data() + kBootpYiaddrOffset), server);
}

// Without '/' and without "." or "..", the name stays a single path component inside the directory
// it is joined to.
bool IsPlainInterfaceName(std::string_view name) {
  if (name.empty() || name.size() > kInterfaceNameLimit || name == "." || name == "..") return false;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-' || c == '.';
    if (!plain) return false;
  }
  return true;
}

std::vector<DhcpLease> FindDhcpLeases(const std::string& root, unsigned interfaceIndex,
                                      const std::string& interfaceName) {
  std::vector<DhcpLease> leases;
  // This path uses the interface index, so it is read even when the name check below fails.
  ReadInto(leases, root + "/run/systemd/netif/leases/" + std::to_string(interfaceIndex), ParseNetworkdLease);
  // The other sources name their files after the interface.
  if (!IsPlainInterfaceName(interfaceName)) return leases;
  ReadNetworkManagerLeases(leases, root + "/var/lib/NetworkManager", interfaceName);
  const auto dhclient = [&](std::string_view text) { return ParseDhclientLeases(text, interfaceName); };
  // Both the per-interface file and the shared one are read; the shared file is filtered by the
  // blocks' interface statements.
  ReadInto(leases, root + "/var/lib/dhcp/dhclient." + interfaceName + ".leases", dhclient);
  ReadInto(leases, root + "/var/lib/dhcp/dhclient.leases", dhclient);
  ReadInto(leases, root + "/var/lib/dhcpcd/" + interfaceName + ".lease", ParseDhcpcdLease);
  ReadInto(leases, root + "/var/lib/dhcpcd/dhcpcd-" + interfaceName + ".lease", ParseDhcpcdLease);
  return leases;
}

// Gives "" whether the variable is unset or set to an empty value.
std::string LeaseRootFromEnvironment() {
  const char* root = std::getenv("VOXA_NET_LEASE_ROOT");
  return root != nullptr ? std::string(root) : std::string();
}

}  // namespace platform
