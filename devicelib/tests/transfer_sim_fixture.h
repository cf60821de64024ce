// Transfers against simulated terminals on real threads: the fixture installs a
// sim::VirtualBus, forwards its device changes to ConfigurationChange as every
// host program does, starts transfers through the export and reads the outcome
// from the status block, the disk and the simulator's own records.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PXTDFUUpgrade.h"
#include "dfu_suffix.h"
#include "library_threads.h"
#include "platform/devices/driver_contract.h"
#include "platform/devices/notification.h"
#include "platform/sync/events.h"
#include "sim/virtual_bus.h"
#include "transfer_status_block.h"

namespace pxt::test {

inline constexpr char kSimSerial[] = "0123456789ABCDEF";
inline constexpr char kSimName[] = "T1";

// Firmware of the older layout (format 0, BCD version word at 224) with a DFU
// suffix naming our vendor and the given product.
inline std::vector<std::uint8_t> FirmwareImage(std::size_t payload, std::uint16_t version = 0x0321,
                                               std::uint16_t productId = 0x1300) {
  std::vector<std::uint8_t> image(payload);
  for (std::size_t i = 0; i < payload; ++i) image[i] = static_cast<std::uint8_t>(i * 31 + 7);
  for (std::size_t i = 0; i < 4 && i < payload; ++i) image[i] = 0;  // older layout, version word at 224
  if (payload >= 228) {
    image[224] = static_cast<std::uint8_t>(version);
    image[225] = static_cast<std::uint8_t>(version >> 8);
    image[226] = 0x00;  // loader 1.00
    image[227] = 0x01;
  }
  std::uint8_t suffix[kDfuSuffixLength];
  BuildBackupSuffix(Crc32Update(kCrcStart, image.data(), image.size()), 0, productId, suffix);
  image.insert(image.end(), suffix, suffix + kDfuSuffixLength);
  return image;
}

inline std::vector<std::uint8_t> WithoutSuffix(const std::vector<std::uint8_t>& image) {
  return {image.begin(), image.end() - kDfuSuffixLength};
}

// A terminal under the vendor driver with quick timings, so that real-time
// transfers take milliseconds.
inline sim::TerminalConfig DriverTerminal() {
  sim::TerminalConfig c;
  c.name = kSimName;
  c.serial = kSimSerial;
  c.productId = 0x1300;
  c.bcdDevice = 0x0202;
  c.firmware = *sim::Version::Parse("2.02");
  c.dfu.attributes = DFU_ATTR_CAN_DNLOAD | DFU_ATTR_CAN_UPLOAD | DFU_ATTR_MANIFEST_TOLERANT;
  c.dfu.transferSize = 64;
  c.dfu.detachTimeout = 100;
  c.dfu.pollTimeout = 1;
  c.dfu.manifestPollTimeout = 2;
  c.dfu.reenumerationDelay = 10;
  c.image = WithoutSuffix(FirmwareImage(4000, 0x0202));  // what it runs now
  return c;
}

inline std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::vector<std::uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<std::uint8_t>(c));
    std::fclose(f);
  }
  return bytes;
}

// The backup file holds the present firmware byte for byte, then a suffix that
// the start itself would accept for a later download.
inline void ExpectBackup(const std::vector<std::uint8_t>& file, const std::vector<std::uint8_t>& firmware,
                         std::uint16_t productId, std::uint16_t bcdDevice) {
  ASSERT_EQ(file.size(), firmware.size() + kDfuSuffixLength);
  EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), file.begin()));
  ImageSuffix suffix;
  EXPECT_EQ(CheckImageSuffix(file.data(), static_cast<std::uint32_t>(file.size()), &suffix), std::error_code());
  EXPECT_EQ(suffix.idProduct, productId);
  const std::uint8_t* tail = file.data() + firmware.size();
  EXPECT_EQ(tail[0] | tail[1] << 8, bcdDevice);
  EXPECT_EQ(std::vector<std::uint8_t>(tail + 6, tail + 12), (std::vector<std::uint8_t>{0x10, 0x01, 0x55, 0x46, 0x44, 16}));
}

// A bus that hands everything to the simulator, counts the driver handles
// it has opened and not yet closed, and lets a test act after each driver
// request (a removal at a chosen moment, failing allocations, ...).
class ForwardingBus : public platform::DeviceBus {
 public:
  explicit ForwardingBus(std::shared_ptr<sim::VirtualBus> bus) : bus_(std::move(bus)) {}
  std::error_code ListInterfaces(const std::string& g, std::vector<platform::InterfaceInfo>& out) override {
    return bus_->ListInterfaces(g, out);
  }
  std::error_code Open(const std::string& path, platform::DeviceHandle& h) override {
    const std::error_code result = bus_->Open(path, h);
    if (!result) ++openHandles_;
    return result;
  }
  std::error_code IoControl(platform::DeviceHandle h, std::uint32_t code, const void* in, std::uint32_t inLength,
                            void* out, std::uint32_t capacity, std::uint32_t& returned) override {
    const std::error_code result = bus_->IoControl(h, code, in, inLength, out, capacity, returned);
    AfterIoControl(code);
    return result;
  }
  std::error_code Close(platform::DeviceHandle h) override {
    const std::error_code result = bus_->Close(h);
    if (!result) --openHandles_;
    return result;
  }
  std::error_code QueryRegistryValue(const std::string& k, const std::string& n, platform::RegistryValue& v) override {
    return bus_->QueryRegistryValue(k, n, v);
  }
  platform::Subscription Subscribe(const std::string& g, platform::DeviceChangeCallback cb) override {
    return bus_->Subscribe(g, std::move(cb));
  }
  void Unsubscribe(platform::Subscription s) override { bus_->Unsubscribe(s); }

  int OpenHandles() const { return openHandles_.load(); }

 protected:
  virtual void AfterIoControl(std::uint32_t) {}
  sim::VirtualBus& Simulator() { return *bus_; }

 private:
  std::shared_ptr<sim::VirtualBus> bus_;
  std::atomic<int> openHandles_{0};
};

// The events made after a mark that are still open. The event table numbers
// events in the order they are made and never gives a number out twice, so
// every event made between the mark and now lies between the two numbers.
class EventsMadeSince {
 public:
  EventsMadeSince() : mark_(platform::CreateManualResetEvent()) { platform::CloseEvent(mark_); }

  std::vector<platform::EventHandle> StillOpen() const {
    const platform::EventHandle now = platform::CreateManualResetEvent();
    std::vector<platform::EventHandle> open;
    for (platform::EventHandle event = mark_ + 1; event < now; ++event) {
      if (platform::WaitForEvent(event, 0) != platform::WaitResult::Failed) open.push_back(event);
    }
    platform::CloseEvent(now);
    return open;
  }

 private:
  platform::EventHandle mark_;
};

class SimulatedTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("transfer_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }

  void TearDown() override {
    EXPECT_TRUE(WaitForLibraryThreads(std::chrono::seconds(60)));
    StopBus();
    std::filesystem::remove_all(dir_);
  }

  void Load(std::vector<sim::TerminalConfig> terminals, sim::VirtualBus::Options options = {}) {
    StopBus();
    sim::Scenario scenario;
    scenario.terminals = std::move(terminals);
    bus_ = std::make_shared<sim::VirtualBus>(scenario, options);
    for (const char* guid : {VOXA_GUID_VENDOR_DRIVER, VOXA_GUID_SMARTCARD_READER, VOXA_GUID_USB_DEVICE}) {
      subscriptions_.push_back(bus_->Subscribe(guid, [](std::uint32_t code, const std::string& cls,
                                                        const std::string& path) {
        const auto notification = platform::BuildDeviceInterfaceNotification(cls, path);
        ConfigurationChange(code, notification.Data());
      }));
    }
    platform::InstallBus(bus_);
  }

  void Load(sim::TerminalConfig terminal, sim::VirtualBus::Options options = {}) {
    Load(std::vector<sim::TerminalConfig>{std::move(terminal)}, options);
  }

  // Starts a transfer of image (kept alive by the fixture) through the export.
  std::uint32_t Start(const std::vector<std::uint8_t>& image, const std::filesystem::path* backup = nullptr) {
    image_ = image;
    entry_ = PackageEntry{};
    entry_.kind = ENTRY_KIND_FILE;
    entry_.data = image_.data();
    entry_.size = static_cast<std::int32_t>(image_.size());
    return PXTDeviceFirmwareUpgrade(kSimSerial, 16, &entry_, backup ? backup->c_str() : nullptr);
  }

  // The status block once every library thread has ended.
  StatusBlock Finish() {
    EXPECT_TRUE(WaitForLibraryThreads(std::chrono::seconds(60)));
    return ReadStatus();
  }

  void Inspect(const std::function<void(const sim::Terminal&)>& reader) {
    ASSERT_TRUE(bus_->Inspect(kSimName, reader));
  }

  // The simulator's oracle for a download that went through.
  void ExpectReceived(const std::vector<std::uint8_t>& image) {
    Inspect([&](const sim::Terminal& t) {
      EXPECT_EQ(t.PacingViolations(), 0u);
      EXPECT_TRUE(t.HasCompleteDownload());
      EXPECT_EQ(t.LastDownload(), WithoutSuffix(image));
    });
  }

  void ExpectNoPacingViolation() {
    Inspect([](const sim::Terminal& t) { EXPECT_EQ(t.PacingViolations(), 0u); });
  }

  std::vector<std::uint8_t> CurrentFirmware() {
    std::vector<std::uint8_t> image;
    Inspect([&](const sim::Terminal& t) { image = t.CurrentImage(); });
    return image;
  }

  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }

  std::shared_ptr<sim::VirtualBus> bus_;

  void StopBus() {
    if (!bus_) return;
    for (const auto subscription : subscriptions_) bus_->Unsubscribe(subscription);
    subscriptions_.clear();
    platform::InstallBus(nullptr);
    bus_.reset();
  }

 private:
  std::filesystem::path dir_;
  std::vector<platform::Subscription> subscriptions_;
  std::vector<std::uint8_t> image_;
  PackageEntry entry_{};
};

}  // namespace pxt::test
