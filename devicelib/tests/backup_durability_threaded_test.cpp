// The backup is the only copy of the terminal's old firmware: it must be on the
// disk before the download overwrites that firmware. A backup that cannot be
// made so ends the run before the first DNLOAD, and the terminal, untouched,
// goes back to its application.
//
// This binary links fsync and close through wrappers of its own
// (-Wl,--wrap), so that a test can make them fail for one file, as a network
// share or a disk that fails late would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "transfer_sim_fixture.h"

extern "C" int __real_fsync(int fd);
extern "C" int __real_close(int fd);

namespace pxt::test {
namespace {

// ---- Failures of fsync and close, for one path ------------------------------

enum class FileCall { Fsync, Close };

struct CallRecord {
  FileCall call;
  std::string path;
  bool operator==(const CallRecord&) const = default;
};

std::string PathOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// What the wrappers watch: calls on the files below one folder are recorded,
// and the one named fails with the given errno.
class FileCallFaults {
 public:
  static FileCallFaults& Instance() {
    static FileCallFaults faults;
    return faults;
  }

  void Watch(const std::string& folder, std::optional<CallRecord> failure, int error) {
    std::lock_guard lock(mutex_);
    folder_ = folder;
    failure_ = std::move(failure);
    error_ = error;
    calls_.clear();
  }
  void Stop() {
    std::lock_guard lock(mutex_);
    folder_.clear();
  }
  std::vector<CallRecord> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // 0 to let the call happen; else the errno it fails with.
  int Before(FileCall call, int fd) {
    std::lock_guard lock(mutex_);
    if (folder_.empty()) return 0;
    const std::string path = PathOf(fd);
    if (path.rfind(folder_, 0) != 0) return 0;
    calls_.push_back({call, path});
    return failure_ && *failure_ == calls_.back() ? error_ : 0;
  }

 private:
  std::mutex mutex_;
  std::string folder_;
  std::optional<CallRecord> failure_;
  int error_ = 0;
  std::vector<CallRecord> calls_;
};

}  // namespace
}  // namespace pxt::test

// Visible: the sanitizer runtime, a shared library, also names these calls.
extern "C" __attribute__((visibility("default"))) int __wrap_fsync(int fd) {
  if (const int error = pxt::test::FileCallFaults::Instance().Before(pxt::test::FileCall::Fsync, fd)) {
    errno = error;
    return -1;
  }
  return __real_fsync(fd);
}

// A failing close still releases the descriptor, as the system's does.
extern "C" __attribute__((visibility("default"))) int __wrap_close(int fd) {
  const int error = pxt::test::FileCallFaults::Instance().Before(pxt::test::FileCall::Close, fd);
  const int result = __real_close(fd);
  if (error == 0) return result;
  errno = error;
  return -1;
}

namespace pxt::test {
namespace {

// ---- A small disk ----------------------------------------------------------

// A tmpfs of a few pages, mounted in the mount namespace of a child process
// and reached through /proc/<child>/root: this process keeps its threads and
// the machine's mounts stay as they are. The child needs a user namespace of
// its own, or root.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& mountPoint, std::size_t bytes) : mountPoint_(mountPoint) {
    std::filesystem::create_directories(mountPoint);
    int ready[2];
    int hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0) {
      skipReason_ = "no pipe";
      return;
    }
    // Everything the child writes is made before the fork.
    const std::string uidMap = "0 " + std::to_string(getuid()) + " 1";
    const std::string gidMap = "0 " + std::to_string(getgid()) + " 1";
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    child_ = fork();
    if (child_ == 0) {
      __real_close(ready[0]);
      __real_close(hold[1]);
      RunChild(ready[1], hold[0], uidMap, gidMap, options);
    }
    __real_close(ready[1]);
    __real_close(hold[0]);
    hold_ = hold[1];
    char answer[256] = {};
    const ssize_t n = child_ > 0 ? read(ready[0], answer, sizeof answer - 1) : -1;
    __real_close(ready[0]);
    if (n != 2 || std::string(answer) != "ok") {
      skipReason_ = n > 0 ? std::string(answer) : "the namespace's child did not start";
    }
  }

  ~SmallDisk() {
    if (hold_ >= 0) __real_close(hold_);  // the child's read ends; it leaves
    if (child_ > 0) waitpid(child_, nullptr, 0);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::string& SkipReason() const { return skipReason_; }
  std::filesystem::path Folder() const {
    return "/proc/" + std::to_string(child_) + "/root" + mountPoint_.string();
  }

 private:
  [[noreturn]] void RunChild(int ready, int hold, const std::string& uidMap, const std::string& gidMap,
                             const std::string& options) {
    auto fail = [ready](const char* step) {
      const std::string text = std::string(step) + ": " + std::strerror(errno);
      (void)!write(ready, text.data(), text.size());
      _exit(1);
    };
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
      if (!WriteFile("/proc/self/setgroups", "deny") || !WriteFile("/proc/self/uid_map", uidMap) ||
          !WriteFile("/proc/self/gid_map", gidMap)) {
        fail("mapping the user namespace");
      }
    } else if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) {
      fail("neither a user and mount namespace nor root");
    }
    // Private first, so that the new mount never shows outside.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("making the mounts private");
    if (mount("tmpfs", mountPoint_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      fail("mounting a tmpfs");
    }
    (void)!write(ready, "ok", 2);
    char c;
    (void)!read(hold, &c, 1);
    _exit(0);
  }

  static bool WriteFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return __real_close(fd) == 0 && written;
  }

  std::filesystem::path mountPoint_;
  pid_t child_ = -1;
  int hold_ = -1;
  std::string skipReason_;
};

// ---- The runs --------------------------------------------------------------

std::size_t CountRequests(const sim::Terminal& t, const std::string& prefix) {
  return static_cast<std::size_t>(std::count_if(t.Requests().begin(), t.Requests().end(),
                                                [&prefix](const auto& r) { return r.text.rfind(prefix, 0) == 0; }));
}

class BackupDurability : public SimulatedTransfer {
 protected:
  void TearDown() override {
    FileCallFaults::Instance().Stop();
    SimulatedTransfer::TearDown();
  }

  // A run that ended before its download: nothing sent, the old firmware
  // intact, and the terminal running it again in application mode.
  void ExpectTerminalAsFound(const std::vector<std::uint8_t>& firmware) {
    Inspect([&](const sim::Terminal& t) {
      EXPECT_EQ(CountRequests(t, "DNLOAD"), 0u);
      EXPECT_TRUE(t.CurrentPresence().present);
      EXPECT_EQ(t.CurrentPresence().mode, sim::Mode::Application);
      EXPECT_EQ(t.CurrentImage(), firmware);
      EXPECT_EQ(t.PacingViolations(), 0u);
    });
  }
};

TEST_F(BackupDurability, BackupIsSyncedAndClosedBeforeTheDownloadOrTheRunEnds) {
  struct Case {
    const char* name;
    std::optional<FileCall> failing;  // on the backup file, or its folder for a second fsync
    bool onFolder;
    int error;
  };
  const Case cases[] = {
      {"nothing fails", std::nullopt, false, 0},
      {"the file's data cannot be synced", FileCall::Fsync, false, EIO},
      {"the folder's entry cannot be synced", FileCall::Fsync, true, EIO},
      {"close reports a write the share could not make", FileCall::Close, false, ENOSPC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = DriverTerminal();
    Load(terminal);
    const auto firmware = CurrentFirmware();
    const auto folder = std::filesystem::canonical(Path("."));
    const auto backup = folder / (std::string(c.name) + ".bak");
    std::optional<CallRecord> failure;
    if (c.failing) failure = CallRecord{*c.failing, (c.onFolder ? folder : backup).string()};
    FileCallFaults::Instance().Watch(folder.string(), failure, c.error);
    const auto image = FirmwareImage(640);
    ASSERT_EQ(Start(image, &backup), 0u);
    const StatusBlock end = Finish();
    FileCallFaults::Instance().Stop();

    const auto size = static_cast<std::uint32_t>(firmware.size());
    // Whatever failed, the file's data and suffix were written before the sync.
    EXPECT_EQ(ReadFile(backup).size(), firmware.size() + kDfuSuffixLength);
    if (!c.failing) {
      EXPECT_EQ(end, (StatusBlock{size, 100, UPG_PHASE_DONE, UPG_ST_OK}));
      const std::vector<CallRecord> expected{{FileCall::Fsync, backup.string()},
                                             {FileCall::Fsync, folder.string()},
                                             {FileCall::Close, backup.string()},
                                             {FileCall::Close, folder.string()}};
      EXPECT_EQ(FileCallFaults::Instance().Calls(), expected);
      ExpectReceived(image);
      continue;
    }
    EXPECT_EQ(end, (StatusBlock{size, 0, UPG_PHASE_DONE, UPG_ST_HOST_FAILURE}));
    ExpectTerminalAsFound(firmware);
  }
}

TEST_F(BackupDurability, DiskThatFillsDuringTheBackupEndsTheRunBeforeTheDownload) {
  constexpr std::size_t kDiskBytes = 8192;
  const SmallDisk disk(Path("small-disk"), kDiskBytes);
  if (!disk.SkipReason().empty()) GTEST_SKIP() << "no small disk to fill: " << disk.SkipReason();

  auto terminal = DriverTerminal();
  terminal.image = WithoutSuffix(FirmwareImage(5 * kDiskBytes, 0x0202));
  Load(terminal);
  const auto firmware = CurrentFirmware();
  const auto backup = disk.Folder() / "old.bak";
  ASSERT_EQ(Start(FirmwareImage(640), &backup), 0u);
  const StatusBlock end = Finish();

  const auto kept = std::filesystem::file_size(backup);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, firmware.size());
  EXPECT_EQ(end, (StatusBlock{static_cast<std::uint32_t>(kept), 0, UPG_PHASE_DONE, UPG_ST_HOST_FAILURE}));
  ExpectTerminalAsFound(firmware);
}

}  // namespace
}  // namespace pxt::test
