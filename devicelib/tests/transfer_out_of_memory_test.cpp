// Allocation failures at the transfer start: the export returns 14 (out of
// memory) instead of letting the failure end the process, and leaves nothing
// behind. This executable replaces the global allocator so that a test can
// make every allocation fail from a chosen moment on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "transfer_sim_fixture.h"

namespace {

std::atomic<bool> failAllocations{false};

}  // namespace

void* operator new(std::size_t size) {
  if (failAllocations.load()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace pxt::test {
namespace {

// Makes every allocation fail once the start has read the terminal's DFU
// functional descriptor, the last request before the removal watch is armed.
class FailingAfterDescriptor : public platform::DeviceBus {
 public:
  explicit FailingAfterDescriptor(std::shared_ptr<sim::VirtualBus> bus) : bus_(std::move(bus)) {}
  std::uint32_t ListInterfaces(const std::string& g, std::vector<platform::InterfaceInfo>& out) override {
    return bus_->ListInterfaces(g, out);
  }
  std::uint32_t Open(const std::string& path, platform::DeviceHandle& h) override { return bus_->Open(path, h); }
  std::uint32_t IoControl(platform::DeviceHandle h, std::uint32_t code, const void* in, std::uint32_t inLength,
                          void* out, std::uint32_t capacity, std::uint32_t& returned) override {
    const std::uint32_t result = bus_->IoControl(h, code, in, inLength, out, capacity, returned);
    if (code == IOCTL_DFU_GET_FUNCTIONAL_DESCRIPTOR) failAllocations = true;
    return result;
  }
  std::uint32_t Close(platform::DeviceHandle h) override { return bus_->Close(h); }
  std::uint32_t QueryRegistryValue(const std::string& k, const std::string& n, platform::RegistryValue& v) override {
    return bus_->QueryRegistryValue(k, n, v);
  }
  platform::Subscription Subscribe(const std::string& g, platform::DeviceChangeCallback cb) override {
    return bus_->Subscribe(g, std::move(cb));
  }
  void Unsubscribe(platform::Subscription s) override { bus_->Unsubscribe(s); }

 private:
  std::shared_ptr<sim::VirtualBus> bus_;
};

using OutOfMemory = SimulatedTransfer;

TEST_F(OutOfMemory, StartReportsItAndReleasesWhatItHeld) {
  for (const bool withBackup : {false, true}) {
    SCOPED_TRACE(withBackup ? "with backup" : "without backup");
    Load(DriverTerminal());
    platform::InstallBus(std::make_shared<FailingAfterDescriptor>(bus_));
    const auto backup = Path(withBackup ? "with.bak" : "without.bak");
    const StatusBlock before = ReadStatus();
    const auto image = FirmwareImage(640);

    const std::uint32_t result = Start(image, withBackup ? &backup : nullptr);
    failAllocations = false;
    EXPECT_EQ(result, 14u);
    EXPECT_TRUE(WaitForLibraryThreads(std::chrono::seconds(10)));
    EXPECT_EQ(ReadStatus(), before);
    Inspect([](const sim::Terminal& t) { EXPECT_EQ(t.CurrentPresence().mode, sim::Mode::Application); });
    // The handle was released: the terminal can be opened, and a transfer runs.
    platform::InstallBus(bus_);
    ASSERT_EQ(Start(image), 0u);
    EXPECT_EQ(Finish(), (StatusBlock{0, 100, UPG_PHASE_DONE, 0}));
  }
}

}  // namespace
}  // namespace pxt::test
