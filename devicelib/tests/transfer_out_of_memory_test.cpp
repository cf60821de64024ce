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

// Kept out of line: inlined at an optimised call site, g++ would see free()
// given what operator new returned and report a mismatch (which this pair is not).
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (failAllocations.load()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace pxt::test {
namespace {

// Makes every allocation fail once the start has read the terminal's DFU
// functional descriptor, the last request before the removal watch is armed.
class FailingAfterDescriptor : public ForwardingBus {
 public:
  using ForwardingBus::ForwardingBus;

 protected:
  void AfterIoControl(std::uint32_t code) override {
    if (code == IOCTL_DFU_GET_FUNCTIONAL_DESCRIPTOR) failAllocations = true;
  }
};

using OutOfMemory = SimulatedTransfer;

TEST_F(OutOfMemory, StartReportsItAndReleasesWhatItHeld) {
  for (const bool withBackup : {false, true}) {
    SCOPED_TRACE(withBackup ? "with backup" : "without backup");
    Load(DriverTerminal());
    const auto failing = std::make_shared<FailingAfterDescriptor>(bus_);
    platform::InstallBus(failing);
    const auto backup = Path(withBackup ? "with.bak" : "without.bak");
    const StatusBlock before = ReadStatus();
    const auto image = FirmwareImage(640);
    const EventsMadeSince events;

    const std::uint32_t result = Start(image, withBackup ? &backup : nullptr);
    failAllocations = false;
    EXPECT_EQ(result, 14u);
    EXPECT_TRUE(WaitForLibraryThreads(std::chrono::seconds(10)));
    EXPECT_EQ(ReadStatus(), before);
    EXPECT_EQ(events.StillOpen(), std::vector<platform::EventHandle>{});
    EXPECT_EQ(failing->OpenHandles(), 0);
    Inspect([](const sim::Terminal& t) { EXPECT_EQ(t.CurrentPresence().mode, sim::Mode::Application); });
    // The handle was released: the terminal can be opened, and a transfer runs.
    platform::InstallBus(bus_);
    ASSERT_EQ(Start(image), 0u);
    EXPECT_EQ(Finish(), (StatusBlock{0, 100, UPG_PHASE_DONE, 0}));
  }
}

}  // namespace
}  // namespace pxt::test
