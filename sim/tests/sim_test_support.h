// Shared helpers of the simulator's tests: a terminal configuration with
// plain defaults, firmware images carrying versions, and a scripted host that
// speaks DFU 1.1 to a Terminal the way the standard says a host should,
// through the terminal's driver as the library does.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devices/device_bus.h"

#include "platform/devices/driver_contract.h"
#include "platform/sync/virtual_clock.h"
#include "sim/terminal.h"
#include "sim/terminal_driver.h"

namespace simtest {

// A folder of this test's own below the test temporary directory, removed at
// the end, so that tests running side by side never share a file name.
class PrivateDir {
 public:
  PrivateDir() {
    std::string pattern = ::testing::TempDir() + "voxa-sim-test.XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~PrivateDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;

  // Empty when the folder could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline sim::TerminalConfig MakeConfig() {
  sim::TerminalConfig c;
  c.name = "t1";
  c.serial = "0123456789ABCDEF";
  c.productId = 0x1300;
  c.firmware = *sim::Version::Parse("3.20");
  c.loader = *sim::Version::Parse("1.05");
  c.dfu.transferSize = 512;
  c.dfu.pollTimeout = 20;
  c.dfu.manifestPollTimeout = 300;
  c.dfu.reenumerationDelay = 100;
  c.image.assign(1000, 0x5A);
  return c;
}

inline void Put32(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An image with a kind-1 PPU header: dotted versions at 348 (loader) and 352.
inline std::vector<std::uint8_t> PpuImage(std::size_t size, std::uint32_t firmware, std::uint32_t loader,
                                          std::uint32_t build) {
  std::vector<std::uint8_t> d(size);
  for (std::size_t i = 0; i < size; ++i) d[i] = static_cast<std::uint8_t>(i * 7 + 3);
  Put32(d, 0, 0x00010100);
  Put32(d, 348, loader);
  Put32(d, 352, firmware);
  Put32(d, 388, build);
  return d;
}

// An image of the older layout, selector 0: BCD words at 224 (firmware) and 226.
inline std::vector<std::uint8_t> OldImage(std::size_t size, std::uint16_t firmware, std::uint16_t loader) {
  std::vector<std::uint8_t> d(size, 0x11);
  Put32(d, 0, 0);
  d[224] = static_cast<std::uint8_t>(firmware);
  d[225] = static_cast<std::uint8_t>(firmware >> 8);
  d[226] = static_cast<std::uint8_t>(loader);
  d[227] = static_cast<std::uint8_t>(loader >> 8);
  return d;
}

struct DfuStatus {
  std::uint8_t bStatus = 0xFF;
  std::uint32_t poll = 0;
  std::uint8_t state = 0xFF;
};

class Host {
 public:
  Host(sim::Terminal& terminal, platform::VirtualClock& clock) : t_(terminal), driver_(terminal), clock_(clock) {}

  sim::DriverReply Request(std::uint32_t code, std::vector<std::uint8_t> input = {}, std::uint32_t capacity = 0) {
    return driver_.Request(code, input, capacity);
  }
  DfuStatus GetStatus() {
    const sim::DriverReply r = Request(IOCTL_DFU_GETSTATUS, {}, 6);
    EXPECT_EQ(r.error, 0u);
    if (r.output.size() != 6) return {};
    return {r.output[0], static_cast<std::uint32_t>(r.output[1] | r.output[2] << 8 | r.output[3] << 16), r.output[4]};
  }
  std::uint8_t GetState() {
    const sim::DriverReply r = Request(IOCTL_DFU_GETSTATE, {}, 1);
    return r.error == 0 && r.output.size() == 1 ? r.output[0] : 0xFF;
  }
  std::uint32_t Download(const std::uint8_t* data, std::size_t size) {
    return Request(IOCTL_DFU_TRANSFER, std::vector<std::uint8_t>(data, data + size)).error;
  }
  std::vector<std::uint8_t> Upload(std::uint32_t capacity) {
    const sim::DriverReply r = Request(IOCTL_DFU_TRANSFER, {}, capacity);
    EXPECT_EQ(r.error, 0u);
    return r.output;
  }
  // Waits exactly as long as the terminal asked.
  void Wait(std::uint32_t ms) {
    clock_.SleepMs(ms);
    t_.Advance();
  }

  // Reads the whole current firmware back.
  std::vector<std::uint8_t> UploadAll(std::uint32_t transfer) {
    std::vector<std::uint8_t> all;
    for (;;) {
      const std::vector<std::uint8_t> block = Upload(transfer);
      all.insert(all.end(), block.begin(), block.end());
      if (block.size() < transfer) return all;
      EXPECT_EQ(GetState(), DFU_STATE_UPLOAD_IDLE);
    }
  }

  // Sends the image block by block and the zero-length end marker, polling
  // each block to dfuDNLOAD-IDLE; stops in dfuMANIFEST-SYNC.
  void DownloadAll(const std::vector<std::uint8_t>& image, std::uint32_t transfer) {
    std::size_t offset = 0;
    do {
      const std::size_t n = std::min<std::size_t>(transfer, image.size() - offset);
      ASSERT_EQ(Download(image.data() + offset, n), 0u);
      offset += n;
      DfuStatus s = GetStatus();
      while (s.state == DFU_STATE_DNBUSY) {
        Wait(s.poll);
        s = GetStatus();
      }
      ASSERT_EQ(s.state, DFU_STATE_DNLOAD_IDLE);
    } while (offset < image.size());
    ASSERT_EQ(Download(nullptr, 0), 0u);
    ASSERT_EQ(GetState(), DFU_STATE_MANIFEST_SYNC);
  }

 private:
  sim::Terminal& t_;
  sim::TerminalDriver driver_;
  platform::VirtualClock& clock_;
};

// Collects device-change notifications as "<code> <guid> <path>" lines.
class Recorder {
 public:
  platform::DeviceChangeCallback Callback() {
    return [this](std::uint32_t code, const std::string& guid, const std::string& path) {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(std::to_string(code) + " " + guid + " " + path);
      changed_.notify_all();
    };
  }
  // Waits (bounded, real time) until a notification holding both texts came.
  bool WaitFor(const std::string& a, const std::string& b) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const std::string& s : seen_)
        if (s.find(a) != std::string::npos && s.find(b) != std::string::npos) return true;
      return false;
    });
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

// Installs a virtual clock for one test.
class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::InstallClock(&clock_); }
  void TearDown() override { platform::InstallClock(nullptr); }
  platform::VirtualClock clock_{platform::VirtualClock::kNoGrace, 1000};
};

}  // namespace simtest
