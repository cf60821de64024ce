// `voxa-sim ctl`: control commands to a running simulator.
#include "ctl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/devices/sim_client_wire.h"

namespace sim {
namespace {

using platform::simwire::Op;
using platform::simwire::Reader;
using platform::simwire::Writer;

// Printed with exit code 2 on any argument error.
const char kUsage[] =
    "usage: voxa-sim ctl --socket PATH plug NAME | unplug NAME | state NAME | image NAME FILE | watch\n";

// Returns exit code 1, so callers can write return Fail(...).
int Fail(const std::string& message) {
  std::fprintf(stderr, "voxa-sim ctl: %s\n", message.c_str());
  return 1;
}

// One request, one reply; nullopt-like empty payload when the daemon is gone.
bool Exchange(int fd, const std::vector<std::uint8_t>& frame, std::vector<std::uint8_t>& reply) {
  // Frames that are not a Reply, such as Notify, are skipped until the Reply arrives. Returns
  // false if the write fails or the stream ends first.
  if (!platform::simwire::WriteFrame(fd, frame)) return false;
  while (platform::simwire::ReadFrame(fd, reply))
    if (static_cast<Op>(reply[0]) == Op::Reply) return true;
  return false;
}

// Sends Watch and waits for its acknowledgement, then prints one line per notification until the
// stream ends or a frame is malformed. It returns 0 even when the daemon closes the connection.
int Watch(int fd) {
  std::vector<std::uint8_t> payload;
  if (!Exchange(fd, Writer(Op::Watch).Frame(), payload)) return Fail("the simulator closed the connection");
  std::printf("watching\n");
  // Flushed at once so a process reading through a pipe sees each line as it arrives.
  std::fflush(stdout);
  while (platform::simwire::ReadFrame(fd, payload)) {
    if (static_cast<Op>(payload[0]) != Op::Notify) continue;
    const std::vector<std::uint8_t> body(payload.begin() + 1, payload.end());
    Reader r(body);
    // Skips the subscription id, which the daemon sets to 0 for every watch.
    r.U64();
    const std::uint32_t code = r.U32();
    const std::string guid = r.Text();
    const std::string path = r.Text();
    if (!r.ok()) break;
    // The code is printed as at least four hex digits, followed by the guid and the path.
    std::printf("0x%04X %s %s\n", code, guid.c_str(), path.c_str());
    std::fflush(stdout);
  }
  return 0;
}

int WriteImage(const std::vector<std::uint8_t>& image, const std::string& file) {
  // Never overwrite: the file may be the only copy of something.
  const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) return Fail("cannot create \"" + file + "\": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < image.size()) {
    // Handles partial writes by advancing done. A write interrupted by a signal is retried.
    const ssize_t n = ::write(out, image.data() + done, image.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure, so the loop cannot spin forever.
    if (n <= 0) {
      ::close(out);
      return Fail("cannot write \"" + file + "\"");
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a deferred write error, so it is checked too. On failure the partial file
  // stays in place.
  if (::close(out) != 0) return Fail("cannot write \"" + file + "\"");
  std::printf("%zu bytes written to %s\n", image.size(), file.c_str());
  return 0;
}

}  // namespace

// --socket may appear anywhere, and the last one wins. All other words are positional, starting
// with the command. Returns 2 for usage errors and 1 for failures.
int RunCtl(const std::vector<std::string>& args) {
  std::string socketPath;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--socket" && i + 1 < args.size())
      socketPath = args[++i];
    else
      words.push_back(args[i]);
  }
  if (socketPath.empty() || words.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string& command = words[0];
  // The count includes the command word: watch takes 1 word, image takes 3 (name and file), and
  // the others take 2.
  const std::size_t wanted = command == "watch" ? 1 : command == "image" ? 3 : 2;
  const bool known = command == "watch" || command == "image" || command == "plug" || command == "unplug" ||
                     command == "state";
  if (!known) {
    std::fprintf(stderr, "voxa-sim ctl: unknown command \"%s\"\n%s", command.c_str(), kUsage);
    return 2;
  }
  if (words.size() != wanted) {
    std::fprintf(stderr, "voxa-sim ctl: %s takes %zu argument(s)\n%s", command.c_str(), wanted - 1, kUsage);
    return 2;
  }
  const int fd = platform::simwire::ConnectUnix(socketPath);
  if (fd < 0) return Fail("cannot reach the simulator at \"" + socketPath + "\": " + std::strerror(errno));
  int result = 0;
  if (command == "watch") {
    result = Watch(fd);
  } else {
    // Every command except watch sends the terminal name as its single text field.
    const Op op = command == "plug" ? Op::Plug : command == "unplug" ? Op::Unplug : command == "state" ? Op::State : Op::Image;
    std::vector<std::uint8_t> reply;
    if (!Exchange(fd, Writer(op).Text(words[1]).Frame(), reply)) {
      result = Fail("the simulator closed the connection");
    } else {
      const std::vector<std::uint8_t> body(reply.begin() + 1, reply.end());
      Reader r(body);
      const std::uint32_t status = r.U32();
      // Only a successful image reply carries bytes. Every other reply carries a text, shown as an
      // error when the status is nonzero and printed otherwise, unless it is empty.
      if (op == Op::Image && status == 0) {
        const std::vector<std::uint8_t> image = r.Bytes();
        result = r.ok() ? WriteImage(image, words[2]) : Fail("malformed reply");
      } else {
        const std::string text = r.Text();
        if (!r.ok())
          result = Fail("malformed reply");
        else if (status != 0)
          result = Fail(text);
        else if (!text.empty())
          std::printf("%s\n", text.c_str());
      }
    }
  }
  ::close(fd);
  return result;
}

}  // namespace sim
