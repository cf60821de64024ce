// GetUpgradeStatus against a transfer worker that publishes while it is read.
//
// The worker writes each value under its own acquisition of the status lock,
// so a reader may well see a publication half done. What the frame promises is
// that a read shows the block as it stood at one moment between two writes.
// The writer publishes rounds n = 1, 2, ... writing the four values in order,
// value i of round n being 4n + i. The states the block passes through are then
// exactly "the first k values of round n, the rest of round n - 1". A read that
// does not take all four at once, mixes the values up or tears one of them
// yields a set outside those states.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "PXTDFUUpgrade.h"
#include "platform/sync/thread.h"
#include "status_block.h"

namespace pxt {
namespace {

constexpr std::uint32_t kRounds = 200'000;
constexpr std::array<StatusValue, 4> kOrder{StatusValue::UploadedBytes, StatusValue::DownloadPercent,
                                            StatusValue::Phase, StatusValue::StatusCode};

// The round a set belongs to, or 0 when it is not a state the block can be in.
std::uint32_t RoundOf(const std::array<std::uint32_t, 4>& set) {
  std::array<std::uint32_t, 4> rounds{};
  for (std::uint32_t i = 0; i < 4; ++i) {
    if (set[i] % 4 != i) return 0;
    rounds[i] = set[i] / 4;
  }
  // Rounds must read n, ..., n, n - 1, ..., n - 1 from the first value to the last.
  std::uint32_t newest = rounds[0];
  bool olderSeen = false;
  for (std::uint32_t r : rounds) {
    if (r == newest && !olderSeen) continue;
    if (r + 1 != newest) return 0;
    olderSeen = true;
  }
  return newest;
}

TEST(FrameThreaded, ReaderNeverSeesASetThatNeverExisted) {
  for (std::uint32_t i = 0; i < 4; ++i) SetStatusValue(kOrder[i], 4 + i);  // round 1, complete

  std::atomic<bool> done{false};
  platform::Thread writer;
  ASSERT_TRUE(writer.Start([&] {
    for (std::uint32_t n = 2; n <= kRounds; ++n) {
      for (std::uint32_t i = 0; i < 4; ++i) SetStatusValue(kOrder[i], 4 * n + i);
    }
    done = true;
  }));

  std::uint32_t lastRound = 1;
  std::uint64_t reads = 0;
  bool finished = false;
  while (!finished) {
    finished = done.load();  // one more read after the writer ended
    std::array<std::uint32_t, 4> set{};
    ASSERT_EQ(GetUpgradeStatus(&set[0], &set[1], &set[2], &set[3]), 0u);
    std::uint32_t round = RoundOf(set);
    ASSERT_NE(round, 0u) << "torn set " << set[0] << " " << set[1] << " " << set[2] << " " << set[3];
    ASSERT_GE(round, lastRound) << "the block went back in time";
    lastRound = round;
    ++reads;
  }
  writer.Join();
  EXPECT_EQ(lastRound, kRounds);
  EXPECT_GT(reads, 0u);
}

TEST(FrameThreaded, RoundCheckRejectsSetsThatNoMomentHeld) {
  // The check above is only as good as this: mixtures a careless reader could see.
  EXPECT_EQ(RoundOf({4 * 7 + 0, 4 * 7 + 1, 4 * 6 + 2, 4 * 6 + 3}), 7u);
  EXPECT_EQ(RoundOf({4 * 7 + 0, 4 * 7 + 1, 4 * 7 + 2, 4 * 7 + 3}), 7u);
  EXPECT_EQ(RoundOf({4 * 6 + 0, 4 * 7 + 1, 4 * 7 + 2, 4 * 7 + 3}), 0u);  // later value newer
  EXPECT_EQ(RoundOf({4 * 7 + 0, 4 * 6 + 1, 4 * 7 + 2, 4 * 6 + 3}), 0u);  // alternating
  EXPECT_EQ(RoundOf({4 * 9 + 0, 4 * 7 + 1, 4 * 7 + 2, 4 * 7 + 3}), 0u);  // two rounds apart
  EXPECT_EQ(RoundOf({4 * 7 + 1, 4 * 7 + 0, 4 * 7 + 2, 4 * 7 + 3}), 0u);  // values swapped
}

}  // namespace
}  // namespace pxt
