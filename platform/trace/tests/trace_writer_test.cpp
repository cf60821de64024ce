// The trace file: new-only and private, a versioned header, whole lines, the
// size limit with its last line, and what is never written into it.
#include <cerrno>
#include <fstream>
#include <iostream>

#include "private_file_check.h"
#include "trace_test_support.h"

namespace platform::trace::test {
namespace {

using TraceFile = TraceFolder;

TEST_F(TraceFile, IsOffUntilStartedAndStartsWithAVersionedHeader) {
  // Stopping first turns the trace off, whatever an earlier test left running.
  Stop();
  EXPECT_FALSE(Enabled());
  Event("ignored").Number("n", 1);  // while off nothing is written anywhere

  ASSERT_EQ(StartFile(PathText("t.jsonl")), 0);
  EXPECT_TRUE(Enabled());
  Event("probe").Text("path", "\\\\?\\usb#vid_0780").Number("n", -5).Code("code", 0x312448);
  Stop();
  EXPECT_FALSE(Enabled());

  const auto events = Events(Path("t.jsonl"));
  // Only the header and the probe: the event made while off is absent.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(TextField(events[0], "event"), "trace");
  EXPECT_EQ(TextField(events[0], "format"), "voxa-trace");
  EXPECT_EQ(NumberField(events[0], "version"), kFormatVersion);
  EXPECT_EQ(TextField(events[1], "event"), "probe");
  EXPECT_EQ(TextField(events[1], "path"), "\\\\?\\usb#vid_0780");
  EXPECT_EQ(NumberField(events[1], "n"), -5);
  EXPECT_EQ(CodeField(events[1], "code"), 0x312448u);
  // us counts from the start of the trace, so it cannot be negative.
  EXPECT_GE(NumberField(events[1], "us").value_or(-1), 0);
}

TEST_F(TraceFile, IsCreatedNewOnlyAndPrivate) {
  ASSERT_EQ(StartFile(PathText("t.jsonl")), 0);
  Stop();
  // Where the system cannot tell who may open the file, the reason is printed and the check is
  // skipped rather than failed.
  if (const std::string why = WhyAccessCannotBeChecked(); why.empty()) {
    EXPECT_EQ(WiderAccessThanTheUser(Path("t.jsonl")), "");
  } else {
    std::cout << "access to the trace file not checked: " << why << "\n";
  }

  // An existing file, and a link to one, are left as they are.
  { std::ofstream(Path("old.jsonl")) << "keep"; }
  // An existing name gives EEXIST, the trace stays off, and the file keeps its text.
  EXPECT_EQ(StartFile(PathText("old.jsonl")), EEXIST);
  EXPECT_FALSE(Enabled());
  EXPECT_EQ(Read(Path("old.jsonl")), "keep");
  std::error_code noLinks;  // a Windows account may not be allowed to make links
  // The link points at a name that does not exist; creating the trace through it must fail and
  // must not create that name.
  std::filesystem::create_symlink(Path("elsewhere"), Path("link.jsonl"), noLinks);
  if (!noLinks) {
    EXPECT_NE(StartFile(PathText("link.jsonl")), 0);
    EXPECT_FALSE(std::filesystem::exists(Path("elsewhere")));
  }
}

TEST_F(TraceFile, StopsAtItsLimitWithOneLineThatSaysSo) {
  constexpr std::uint64_t kLimit = 4096;
  // A 4096-byte limit against 200 filler lines, each with 200 hex characters plus its other
  // fields, so the limit is reached long before the loop ends.
  ASSERT_EQ(StartFile(PathText("t.jsonl"), kLimit), 0);
  const std::vector<std::uint8_t> bytes(100, 0xAB);
  for (int i = 0; i < 200; ++i) Event("filler").Number("i", i).Hex("bytes", bytes);
  Stop();

  const std::string text = Read(Path("t.jsonl"));
  const auto events = Events(Path("t.jsonl"));
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(TextField(events.back(), "event"), "stopped");
  EXPECT_EQ(NumberField(events.back(), "limitBytes"), static_cast<std::int64_t>(kLimit));
  // The text ends in a newline, so searching from its second-last byte finds the newline before
  // the final line; lastLine is where the stopped line begins.
  const std::size_t lastLine = text.rfind('\n', text.size() - 2) + 1;
  EXPECT_LE(lastLine, kLimit);  // every event line lies within the limit
  // Only filler lies between the header and the stopped line.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(TextField(events[i], "event"), "filler");
}

TEST_F(TraceFile, EveryByteOfATextComesBackUnchanged) {
  std::string all;
  // Bytes 1 to 255, every value but zero, including control bytes, quotes and backslashes.
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  ASSERT_EQ(StartFile(PathText("t.jsonl")), 0);
  Event("text").Text("all", all);
  Stop();
  const auto events = Events(Path("t.jsonl"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(TextField(events[1], "all"), all);
}

// PINs, the TCP names and firmware are not for a file that goes to support.
TEST_F(TraceFile, HooksKeepNoSecretAndNoFirmware) {
  ASSERT_EQ(StartFile(PathText("t.jsonl")), 0);
  // The verify command carries four PIN digits after its length byte, and the modify command
  // carries three bytes, e1 e2 e3, that must not appear in the file.
  const std::vector<std::uint8_t> verify = {0x00, 0x20, 0x00, 0x81, 0x04, '1', '2', '3', '4'};
  const std::vector<std::uint8_t> modify = {0x20, 0x19, 0x01, 0x00, 0x03, 0xE1, 0xE2, 0xE3};
  const std::vector<std::uint8_t> status = {0x20, 0x13, 0x00, 0x46, 0x00};
  const std::vector<std::uint8_t> answer = {0x90, 0x00};
  CtData(0x4600, verify, 2, 0, answer, NowUs());
  CtData(0x4600, modify, 2, 0, answer, NowUs());
  CtData(0x4600, status, 258, 0, answer, NowUs());
  CtSetTcpParms(0x4600, "127.0.0.2", 9700, 0);
  std::vector<std::uint8_t> block(64);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0xC0 + i);
  UsbControl(0x21, 1, 0, 0, 64, block.data(), 64);        // DFU_DNLOAD
  UsbControl(0xA1, 2, 0, 0, 64, block.data(), 40);        // DFU_UPLOAD, short
  const std::vector<std::uint8_t> status6 = {0, 0x0a, 0, 0, 5, 0};
  UsbControl(0xA1, 3, 0, 0, 6, status6.data(), 6);        // DFU_GETSTATUS: kept
  Stop();

  const std::string text = Read(Path("t.jsonl"));
  EXPECT_EQ(text.find("31323334"), std::string::npos);  // the PIN digits
  EXPECT_EQ(text.find("e1e2e3"), std::string::npos);
  EXPECT_EQ(text.find("c0c1c2c3"), std::string::npos);  // firmware bytes
  const auto events = Events(Path("t.jsonl"));
  // Eight events: the header, three CT_data, one TCP setting and three USB transfers.
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(TextField(events[1], "command"), "00200081");
  // Of the verify command's nine bytes, the first four are kept and the other five are masked.
  EXPECT_EQ(NumberField(events[1], "maskedBytes"), 5);
  EXPECT_EQ(TextField(events[2], "command"), "20190100");
  EXPECT_EQ(TextField(events[3], "command"), "2013004600");  // no PIN: kept whole
  // The user and password are masked, while the address is kept.
  EXPECT_EQ(TextField(events[4], "user"), "(masked)");
  EXPECT_EQ(TextField(events[4], "password"), "(masked)");
  EXPECT_EQ(TextField(events[4], "address"), "127.0.0.2");
  // The download is kept only as its length and CRC-32, as is the short upload of 40 bytes.
  EXPECT_EQ(NumberField(events[5], "dataLength"), 64);
  EXPECT_EQ(CodeField(events[5], "dataCrc32"), Crc32(block));
  EXPECT_EQ(NumberField(events[6], "dataLength"), 40);
  EXPECT_EQ(TextField(events[7], "data"), "000a00000500");
  EXPECT_EQ(TextField(events[7], "setup"), "a103000000000600");
}

TEST(TraceCrc, IsTheCrcOfZipAndDfu) {
  const std::string check = "123456789";
  // 0xCBF43926 is the well-known CRC-32 check value for the string 123456789.
  EXPECT_EQ(Crc32({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0xCBF43926u);
}

}  // namespace
}  // namespace platform::trace::test
