// The replay against a small recording: answers in order, device changes to
// the subscriber that had them, removal events of the device that went, and
// the first request that differs named with what was recorded and what came.
#include "platform/trace/replay.h"

#include "trace_test_support.h"

namespace platform::trace::test {
namespace {

// A small recording: one interface listed, one device opened as handle 7, its requests and
// answers, two device changes, a close, a registry read and two status values. One transfer's
// input is kept only as a length and a CRC-32.
constexpr char kRecording[] =
    R"TRACE({"us":0,"event":"trace","format":"voxa-trace","version":1}
{"us":1,"event":"subscribe","class":"{A}","sub":41}
{"us":2,"event":"subscribe","class":"{B}","sub":42}
{"us":3,"event":"list","class":"{A}","result":0,"interfaces":[{"path":"\\\\?\\usb#vid_0780&pid_df55#0123#{a}","hardwareId":"USB\\VID_0780&PID_DF55","friendlyName":"T (COM3)"}]}
{"us":4,"event":"open","path":"\\\\?\\usb#vid_0780&pid_df55#0123#{a}","result":0,"handle":7}
{"us":5,"event":"ioctl","handle":7,"code":"0x312810","name":"REGISTER_REMOVAL_EVENT","in":"05000000","capacity":0,"result":0,"returned":0,"out":""}
{"us":6,"event":"usb","setup":"a103000000000600","result":6,"data":"000a00000500"}
{"us":7,"event":"ioctl","handle":7,"code":"0x31245E","name":"GETSTATUS","in":"","capacity":6,"result":0,"returned":6,"out":"000a00000500"}
{"us":8,"event":"status","value":"phase","set":2}
{"us":9,"event":"ioctl","handle":7,"code":"0x31246D","name":"TRANSFER","inLength":3,"inCrc32":"0x352441C2","capacity":0,"result":0,"returned":0,"outLength":0,"outCrc32":"0x0"}
{"us":10,"event":"notify","sub":42,"code":"0x8004","class":"{B}","path":"\\\\?\\usb#vid_0780&pid_df55#0123#{b}"}
{"us":11,"event":"notify","sub":41,"code":"0x8000","class":"{A}","path":"\\\\?\\usb#vid_0780&pid_1300#0123#{a}"}
{"us":12,"event":"close","handle":7,"result":0}
{"us":13,"event":"ioctl","handle":7,"code":"0x31246D","name":"TRANSFER","in":"","capacity":64,"result":0,"returned":40,"outLength":40,"outCrc32":"0x1"}
{"us":14,"event":"registry","key":"SYSTEM\\X","value":"EnableDHCP","result":0,"type":4,"data":"01000000"}
{"us":15,"event":"status","value":"statusCode","set":18}
)TRACE";

// One device change as a subscriber saw it, tagged with the label that SetUp gave the
// subscription.
struct Change {
  int subscriber;
  std::uint32_t code;
  std::string path;
};

class ReplayOfARecording : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // FromText parses the whole recording at once; when it cannot, it returns null and sets an
    // error text.
    replay_ = Replay::FromText(kRecording, error);
    ASSERT_NE(replay_, nullptr) << error;
    // Two subscriptions labelled 1 and 2, in that order. The recording's subscriptions 41 and 42
    // reach them in the same order, as DeviceChangesComeWhereTheRecordingHadThem shows.
    for (int subscriber : {1, 2}) {
      replay_->Subscribe([this, subscriber](std::uint32_t code, const std::string&, const std::string& path) {
        changes_.push_back({subscriber, code, path});
      });
    }
  }

  // Builds a device I/O control request as the host sends it: the code, the input bytes and the
  // room for output.
  static ReplayRequest Io(std::uint32_t code, std::vector<std::uint8_t> input, std::uint32_t capacity) {
    ReplayRequest r;
    r.kind = ReplayRequest::Kind::IoControl;
    r.code = code;
    r.input = std::move(input);
    r.capacity = capacity;
    return r;
  }
  // Builds a request named by text: the interface class for List, the device path for Open, or the
  // key and value name for Registry.
  static ReplayRequest Named(ReplayRequest::Kind kind, std::string name, std::string valueName = "") {
    ReplayRequest r;
    r.kind = kind;
    r.name = std::move(name);
    r.valueName = std::move(valueName);
    return r;
  }

  // The host of the recording, step by step up to (not including) step `upTo`.
  void PlayRecordedHost(std::size_t upTo = 99) {
    // Seven requests in the recording's order. The usb, status, notify and close lines need no
    // request from the host.
    const std::vector<ReplayRequest> host = {
        Named(ReplayRequest::Kind::List, "{A}"),
        Named(ReplayRequest::Kind::Open, "\\\\?\\usb#vid_0780&pid_df55#0123#{a}"),
        Io(0x312810, {0x99, 0, 0, 0}, 0),  // an event handle of this process: not compared
        Io(0x31245E, {}, 6),
        Io(0x31246D, {'a', 'b', 'c'}, 0),
        Io(0x31246D, {}, 64),
        Named(ReplayRequest::Kind::Registry, "SYSTEM\\X", "EnableDHCP"),
    };
    for (std::size_t i = 0; i < host.size() && i < upTo; ++i) {
      ReplayAnswer answer;
      // Each answer is kept even when Answer fails, so tests can index answers_ by step.
      EXPECT_TRUE(replay_->Answer(host[i], answer)) << DescribeRequest(host[i]);
      answers_.push_back(answer);
      // Right after the removal-event request is answered, a callback for handle 7 is registered;
      // it counts how often the replay signals that event.
      if (i == 2) replay_->RegisterRemovalEvent(7, [this] { ++removalEventsSet_; });
    }
  }

  std::shared_ptr<Replay> replay_;
  std::vector<Change> changes_;
  std::vector<ReplayAnswer> answers_;
  int removalEventsSet_ = 0;
};

TEST_F(ReplayOfARecording, AnswersTheRecordedHostWithTheRecordedReplies) {
  PlayRecordedHost();
  ASSERT_EQ(answers_.size(), 7u);
  // The recorded interface has no driverKey, so the answer has none either.
  ASSERT_EQ(answers_[0].interfaces.size(), 1u);
  EXPECT_EQ(answers_[0].interfaces[0].friendlyName, "T (COM3)");
  EXPECT_FALSE(answers_[0].interfaces[0].driverKey.has_value());
  EXPECT_EQ(answers_[1].handle, 7);
  // The GETSTATUS output is the recorded out hex, byte for byte.
  EXPECT_EQ(answers_[3].output, (std::vector<std::uint8_t>{0, 0x0a, 0, 0, 5, 0}));
  EXPECT_EQ(answers_[5].output.size(), 40u);  // firmware read back: its length, not its bytes
  EXPECT_EQ(answers_[6].registryType, 4u);
  EXPECT_EQ(answers_[6].output, (std::vector<std::uint8_t>{1, 0, 0, 0}));
  // All seven requests matched, and the recording has no request left.
  EXPECT_FALSE(replay_->FirstMismatch().has_value());
  EXPECT_EQ(replay_->RequestsLeft(), 0u);
  // RecordedStatus gives the value that a status line set; a name that was never set gives none.
  EXPECT_EQ(replay_->RecordedStatus("phase"), 2);
  EXPECT_EQ(replay_->RecordedStatus("statusCode"), 18);
  EXPECT_FALSE(replay_->RecordedStatus("downloadPercent").has_value());
}

TEST_F(ReplayOfARecording, DeviceChangesComeWhereTheRecordingHadThem) {
  PlayRecordedHost(5);  // up to the download block
  // Changes the recording has reached are held until DeliverPending and are not handed out inside
  // Answer.
  EXPECT_TRUE(changes_.empty());
  EXPECT_TRUE(replay_->DeliverPending());
  ASSERT_EQ(changes_.size(), 2u);
  EXPECT_EQ(changes_[0].subscriber, 2);  // the recording's second subscription
  EXPECT_EQ(changes_[0].code, 0x8004u);
  // The order follows the recording: subscription 42 at us 10, then 41 at us 11.
  EXPECT_EQ(changes_[1].subscriber, 1);
  EXPECT_EQ(changes_[1].code, 0x8000u);
  EXPECT_EQ(removalEventsSet_, 1);  // the removal of the device behind handle 7
  EXPECT_TRUE(replay_->DeliverPending());  // still: nothing asked since
  EXPECT_EQ(changes_.size(), 2u);
}

TEST_F(ReplayOfARecording, ChangesReachOnlySubscribersStillThere) {
  // Unsubscribing before play drops the change meant for the second subscription, while the first
  // still gets its one change.
  replay_->Unsubscribe(2);
  PlayRecordedHost(5);
  (void)replay_->DeliverPending();
  ASSERT_EQ(changes_.size(), 1u);
  EXPECT_EQ(changes_[0].subscriber, 1);
}

TEST_F(ReplayOfARecording, NamesTheFirstRequestThatDiffers) {
  struct Case {
    const char* name;
    std::size_t recordedBefore;  // host requests played as recorded first
    ReplayRequest came;
    std::string expected;
    std::string cameText;
  };
  // Each case plays some recorded steps and then sends one that differs. The input of the firmware
  // transfer is compared by length and CRC-32, so 'abd' shows only as another CRC. With all seven
  // played, the eighth request meets the end of the recording.
  const Case cases[] = {
      {"another request", 3, Io(0x312472, {}, 1), "ioctl GETSTATUS capacity 6 input none",
       "ioctl GETSTATE capacity 1 input none"},
      {"another capacity", 3, Io(0x31245E, {}, 8), "ioctl GETSTATUS capacity 6 input none",
       "ioctl GETSTATUS capacity 8 input none"},
      {"other firmware", 4, Io(0x31246D, {'a', 'b', 'd'}, 0), "ioctl TRANSFER capacity 0 input 3 bytes CRC-32 0x352441C2",
       "ioctl TRANSFER capacity 0 input 3 bytes CRC-32 0xAB40D461"},
      {"another path", 1, Named(ReplayRequest::Kind::Open, "\\\\?\\other"), "open \\\\?\\usb#vid_0780&pid_df55#0123#{a}",
       "open \\\\?\\other"},
      {"past the end", 7, Io(0x312448, {}, 0), "the end of the recording", "ioctl BUS_RESET capacity 0 input none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh replay and fresh subscriptions. changes_ and answers_ keep growing,
    // and no case here reads them.
    SetUp();
    PlayRecordedHost(c.recordedBefore);
    ReplayAnswer answer;
    // A refused request is answered with kReplayGone as its result.
    EXPECT_FALSE(replay_->Answer(c.came, answer));
    EXPECT_EQ(answer.result, kReplayGone);
    const auto mismatch = replay_->FirstMismatch();
    ASSERT_TRUE(mismatch.has_value());
    // Requests are counted from 1: with three played as recorded, the fourth is the one named.
    EXPECT_EQ(mismatch->request, c.recordedBefore + 1);
    EXPECT_EQ(mismatch->expected, c.expected);
    EXPECT_EQ(mismatch->came, c.cameText);
    // Everything after the difference fails, and the first difference stays.
    EXPECT_FALSE(replay_->Answer(Io(0x31245E, {}, 6), answer));
    EXPECT_EQ(replay_->FirstMismatch()->request, c.recordedBefore + 1);
  }
}

TEST(Replay, RefusesRecordingsItCannotPlay) {
  const std::string header = R"({"us":0,"event":"trace","format":"voxa-trace","version":1})";
  const char* broken[] = {
      R"({"us":1,"event":"ioctl","code":"0x31245E"})",
      R"({"us":1,"event":"ioctl","code":"0x31245E","capacity":6,"in":"xyz"})",
      R"({"us":1,"event":"ioctl","code":"0x31245E","capacity":2,"out":"000102"})",
      R"({"us":1,"event":"notify","code":"0x8000"})",
      R"({"us":1,"event":"list","class":"{A}","interfaces":[{"path":"p"}]})",
      R"({"us":1,"event":"ct_data","ctn":7,"command":"20510010","capacity":1,"result":0,"answer":"9000"})",
      R"({"us":1,"event":"ct_init","ctn":70000,"pn":1,"result":0})",
  };
  for (const char* line : broken) {
    std::string error;
    EXPECT_EQ(Replay::FromText(header + "\n" + line + "\n", error), nullptr) << line;
    EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
  }
  std::string error;
  // A file that cannot be read is refused the same way, with "cannot read" in its error.
  EXPECT_EQ(Replay::ForFile("/nonexistent/trace.jsonl", error), nullptr);
  EXPECT_NE(error.find("cannot read"), std::string::npos);
}

}  // namespace
}  // namespace platform::trace::test

namespace platform::trace::test {
namespace {

// The terminal left while it answered the command that told it to: the change
// was written first, but the host saw it after the answer, and so does the
// replay. The CT-API calls are answered from the active replay.
TEST(Replay, AChangeDuringARequestComesAfterIt) {
  // The notify at us 1000025 falls inside the second ct_data, which began at 1000030 minus its 10
  // microseconds, that is at 1000020. The replay therefore hands the change out only after that
  // answer.
  constexpr char kLeaving[] = R"TRACE({"us":0,"event":"trace","format":"voxa-trace","version":1}
{"us":1,"event":"subscribe","class":"{A}","sub":3}
{"us":10,"event":"ct_init","ctn":7,"pn":7,"result":0}
{"us":20,"event":"ct_data","ctn":7,"command":"20510010","capacity":2,"result":0,"answer":"6941","durationUs":5}
{"us":1000025,"event":"notify","sub":3,"code":"0x8004","class":"{A}","path":"p"}
{"us":1000030,"event":"ct_data","ctn":7,"command":"20510010","capacity":2,"result":0,"answer":"9000","durationUs":10}
{"us":1000040,"event":"ct_close","ctn":7,"result":0}
)TRACE";
  std::string error;
  auto replay = Replay::FromText(kLeaving, error);
  ASSERT_NE(replay, nullptr) << error;
  int changes = 0;
  replay->Subscribe([&](std::uint32_t, const std::string&, const std::string&) { ++changes; });
  // SetActive makes the free ReplayCt functions answer from this replay until it is cleared.
  Replay::SetActive(replay);
  EXPECT_EQ(ReplayCtInit(7, 7), 0);
  const std::vector<std::uint8_t> leave = {0x20, 0x51, 0x00, 0x10};
  std::vector<std::uint8_t> answer;
  EXPECT_EQ(ReplayCtData(7, leave, 2, answer), 0);
  EXPECT_EQ(answer, (std::vector<std::uint8_t>{0x69, 0x41}));
  // Only the first ct_data has been answered, so the change is not yet due and DeliverPending
  // returns false.
  EXPECT_FALSE(replay->DeliverPending());  // the host polls again: the terminal is still there
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(ReplayCtData(7, leave, 2, answer), 0);
  EXPECT_EQ(answer, (std::vector<std::uint8_t>{0x90, 0x00}));
  EXPECT_TRUE(replay->DeliverPending());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(ReplayCtData(7, leave, 1, answer), -127);  // not what was recorded: CT_ERR_HOST
  ASSERT_TRUE(replay->FirstMismatch().has_value());
  EXPECT_EQ(replay->FirstMismatch()->expected, "CT_close ctn 7");
  EXPECT_EQ(replay->FirstMismatch()->came, "CT_data ctn 7 command 20510010 capacity 1");
  // Once cleared, the free functions answer nothing, and the caller goes on to the real library.
  Replay::SetActive(nullptr);
  EXPECT_FALSE(ReplayCtClose(7).has_value());  // no replay: the real library answers
}

}  // namespace
}  // namespace platform::trace::test
