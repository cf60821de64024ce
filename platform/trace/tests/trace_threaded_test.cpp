// Lines written from many threads at once arrive whole, each exactly once.
#include <set>
#include <thread>

#include "trace_test_support.h"

namespace platform::trace::test {
namespace {

using TraceThreads = TraceFolder;

TEST_F(TraceThreads, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  ASSERT_EQ(StartFile(PathText("t.jsonl")), 0);
  std::vector<std::thread> threads;
  // 300 bytes become 600 hex characters, so lines are long enough that any interleaving would show
  // up as broken JSON.
  const std::vector<std::uint8_t> bytes(300, 0x5A);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &bytes] {
      for (int i = 0; i < kLines; ++i) Event("line").Number("thread", t).Number("i", i).Hex("bytes", bytes);
    });
  }
  // Asking whether the trace runs while others write.
  std::thread toggler([] {
    for (int i = 0; i < 20; ++i) (void)Enabled();
  });
  for (auto& thread : threads) thread.join();
  toggler.join();
  Stop();

  const auto events = Events(Path("t.jsonl"));
  std::set<std::pair<std::int64_t, std::int64_t>> seen;
  // The loop starts at 1 because events[0] is the header.
  for (std::size_t i = 1; i < events.size(); ++i) {
    EXPECT_EQ(TextField(events[i], "bytes")->size(), 600u);
    seen.emplace(*NumberField(events[i], "thread"), *NumberField(events[i], "i"));
  }
  // 2000 distinct (thread, i) pairs plus exactly one more event, the header, mean that no line was
  // lost, broken or written twice.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
  EXPECT_EQ(events.size(), seen.size() + 1);
}

}  // namespace
}  // namespace platform::trace::test
