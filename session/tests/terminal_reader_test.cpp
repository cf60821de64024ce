// The terminal reader: the listing with the terminals waiting in their
// loader, dotted names, BCD terminals, and the fix-ups after a run.
#include <gtest/gtest.h>

#include "session_fakes.h"

namespace {

using session_test::FakeLibrary;

// Only the first of the three listings is expected to count as waiting in its loader.
TEST(TerminalReader, ListsEveryTerminalAndMarksThoseWaitingInTheirLoader) {
  FakeLibrary library;
  library.listed = {{"NOVTM VOXA 530 DFU", "AAAA000000000001"},
                    {"NOVTM VOXA 530 V.03.20", "0123456789ABCDEF"},
                    {"NOVTM VOXA 530 DFU V 1.0.4 V.3.5.1", "00a1b2c3d4e5f601"}};
  const session::TerminalReader reader(library.Exports());
  const auto terminals = reader.List();
  ASSERT_EQ(terminals.size(), 3u);
  EXPECT_TRUE(terminals[0].waitsInLoader);
  EXPECT_FALSE(terminals[1].waitsInLoader);
  EXPECT_FALSE(terminals[2].waitsInLoader);
  // The listing has the id in upper case and the lookup uses lower case, so Find is expected to
  // ignore case. Unknown and empty ids find nothing.
  ASSERT_TRUE(reader.Find("0123456789abcdef"));
  EXPECT_EQ(reader.Find("0123456789abcdef")->product, "NOVTM VOXA 530 V.03.20");
  EXPECT_FALSE(reader.Find("FFFF"));
  EXPECT_FALSE(reader.Find(""));
}

// Dotted names must be read from the product text alone, which is why versionQueries must stay
// zero.
TEST(TerminalReader, ReadsDottedNamesInEitherMode) {
  FakeLibrary library;
  const session::TerminalReader reader(library.Exports());
  session::TerminalReading rtm;
  ASSERT_TRUE(reader.Read({"NOVTM VOXA 530 RTM V 3.5.1 V.1.2.0", "00a1b2c3d4e5f601"}, &rtm));
  EXPECT_TRUE(rtm.dottedTerminal);
  // Each dotted component fills one byte, so 3.5.1 is expected as 0x030501.
  EXPECT_EQ(rtm.terminalFirmwareDotted, 0x030501u);
  EXPECT_EQ(rtm.terminalLoaderDotted, 0x010200u);
  EXPECT_EQ(rtm.deviceTypeCode, 530);
  EXPECT_EQ(rtm.versionRow, "V 3.5.1 + Loader V 1.2.0");
  EXPECT_EQ(library.versionQueries, 0);

  session::TerminalReading dfu;
  // In this name the first dotted version is expected in the loader field, not the firmware field.
  ASSERT_TRUE(reader.Read({"VOXA 520 DFU V 3.5.1 V.1.2.0 DEZRV", "00a1b2c3d4e5f601"}, &dfu));
  EXPECT_TRUE(dfu.terminalInDfuMode);
  EXPECT_TRUE(dfu.partnerBrand);
  EXPECT_EQ(dfu.deviceTypeCode, 520);
  EXPECT_EQ(dfu.terminalLoaderDotted, 0x030501u);

  session::TerminalReading twoPart;
  // A version with only two parts makes Read fail.
  EXPECT_FALSE(reader.Read({"NOVTM VOXA 530 RTM V 3.5 V.1.2.0", "00a1b2c3d4e5f601"}, &twoPart));
}

TEST(TerminalReader, TerminalWaitingInItsLoaderHasNoVersionsButItsModelAndMaker) {
  FakeLibrary library;
  // What the loader answers: its USB values, no model of its own.
  library.versions = {{0, 0x0320, 0x0105, 0}, {0, 0xFFFF, 0x0105, 0}, {0, 0x0321, 0x0105, 0}};
  const session::TerminalReader reader(library.Exports());
  session::TerminalReading t;
  ASSERT_TRUE(reader.Read({"NOVTM VOXA 530 V.03.20", "0123456789ABCDEF"}, &t));
  ASSERT_EQ(t.terminalFirmwareBcd, 0x0320);

  // The same terminal back in its loader: nothing of the earlier reading
  // that it cannot confirm carries over.
  const auto listed = [] {
    session::ListedTerminal terminal{"DEZRV VOXA 53 DFU V.03.20", "0123456789ABCDEF", true};
    return terminal;
  }();
  ASSERT_TRUE(reader.Read(listed, &t));
  EXPECT_TRUE(t.waitsInLoader);
  EXPECT_TRUE(t.terminalInDfuMode);
  EXPECT_FALSE(t.dottedTerminal);
  EXPECT_TRUE(t.partnerBrand);
  // t still carries the values of the first reading, so these checks show that Read clears what it
  // cannot confirm.
  EXPECT_EQ(t.deviceTypeCode, 0);
  EXPECT_EQ(t.terminalFirmwareBcd, 0);
  EXPECT_EQ(t.terminalLoaderBcd, 0);
  EXPECT_EQ(t.terminalFirmwareText, "");
  EXPECT_EQ(t.versionRow, "");

  // Recovered, it reads as any terminal again.
  ASSERT_TRUE(reader.Read({"NOVTM VOXA 530 V.03.21", "0123456789ABCDEF", false}, &t));
  EXPECT_EQ(t.terminalFirmwareBcd, 0x0321);
  EXPECT_FALSE(t.waitsInLoader);
  EXPECT_FALSE(t.terminalInDfuMode);
}

TEST(TerminalReader, AsksBcdTerminalsAndRefusesAFirmwareThatIsNotBcd) {
  FakeLibrary library;
  library.terminalNumber = 3;
  // The second answer has a hex digit above 9 in its firmware, so the repeated Read of the same
  // terminal must fail.
  library.versions = {{0, 0x0320, 0x0105, 0}, {0, 0x0A20, 0, 0}};
  const session::TerminalReader reader(library.Exports());
  session::TerminalReading t;
  ASSERT_TRUE(reader.Read({"NOVTM VOXA 7000 V.01.05", "77AA00BB11CC22DD"}, &t));
  EXPECT_FALSE(t.dottedTerminal);
  EXPECT_EQ(t.terminalFirmwareBcd, 0x0320);
  // The trailing space is part of the expected row.
  EXPECT_EQ(t.versionRow, "V3.20 + Loader V1.05 ");
  EXPECT_EQ(t.attachment(), session::Attachment::ComPort);
  EXPECT_FALSE(reader.Read({"NOVTM VOXA 7000 V.01.05", "77AA00BB11CC22DD"}, &t));
}

// QueryAfterRun and TakeAnswerAfterRun are called in that order. The expected dotted values come
// from the listed product text, not from the scripted BCD answer.
TEST(TerminalReader, AfterARunADottedTerminalUnderTheDriverKeepsItsListedVersions) {
  FakeLibrary library;
  library.listed = {{"NOVTM VOXA 530 RTM V 3.6.0 V.1.0.4", "00a1b2c3d4e5f601"}};
  library.versions = {{0, 0x0306, 0xFFFF, 0}};  // BCD read from the product text
  const session::TerminalReader reader(library.Exports());
  session::TerminalReading t;
  // The id must match the listing so the reader can find the product text.
  t.deviceId = "00a1b2c3d4e5f601";
  const session::VersionAnswer answer = reader.QueryAfterRun(&t);
  ASSERT_TRUE(answer.Dotted());
  ASSERT_TRUE(reader.TakeAnswerAfterRun(answer, &t));
  EXPECT_EQ(t.terminalFirmwareDotted, 0x030600u);
  EXPECT_EQ(t.terminalLoaderDotted, 0x010004u);
  EXPECT_EQ(t.deviceTypeCode, 530);
  EXPECT_FALSE(t.partnerBrand);
}

}  // namespace
