// Scenario files: the demo loads, and every malformed field is named.
#include <gtest/gtest.h>

#include <fstream>

#include "sim/scenario.h"
#include "sim_test_support.h"

namespace {

TEST(ScenarioTest, DemoScenarioHasOneTerminalOfEachAttachment) {
  const sim::ScenarioResult r = sim::LoadScenarioFile(VOXA_SIM_SCENARIOS "/demo.json");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.scenario.terminals.size(), 3u);
  EXPECT_EQ(r.scenario.terminals[0].attach, sim::AttachKind::Driver);
  EXPECT_EQ(r.scenario.terminals[1].attach, sim::AttachKind::Network);
  EXPECT_EQ(r.scenario.terminals[1].NetworkTerminalAddress(), "127.0.0.1");
  EXPECT_EQ(r.scenario.terminals[2].attach, sim::AttachKind::Com);
  EXPECT_EQ(r.scenario.terminals[0].productId, 0x1300);
  // The network terminal's firmware is written in the dotted form.
  EXPECT_TRUE(r.scenario.terminals[1].firmware.dotted);
  EXPECT_FALSE(r.scenario.terminals[0].image.empty());  // generated when no file is named
}

TEST(ScenarioTest, FieldsAreReadWithTheirForms) {
  const simtest::PrivateDir folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string& dir = folder.path();
  {
    // An eight-byte image file that the scenario names by a path relative to dir.
    std::ofstream image(dir + "/sim_image.bin", std::ios::binary);
    image << "ABCDEFGH";
  }
  // The second argument is the folder that relative file names such as image are resolved against.
  const sim::ScenarioResult r = sim::ParseScenario(
      R"({"terminals":[{"name":"n","serial":"00a1b2c3d4e5f601","attach":"network","firmware":"3.5.1",
          "network":{"instance":"0007","dhcp":false,"ipAddress":["127.0.0.9","127.0.0.20"]},
          "productId":"0x1310","bcdDevice":776,"image":"sim_image.bin",
          "detachAnswers":["6941","none","9000"],
          "dfu":{"attributes":"0x0B","transferSize":"0x200","keepsSerial":false},
          "faults":{"startState":"dfuERROR","errorAtBlock":{"block":2,"status":6},"zeroBytes":["GETSTATE"]}}]})",
      dir);
  ASSERT_TRUE(r.ok) << r.error;
  const sim::TerminalConfig& t = r.scenario.terminals[0];
  // Numbers may be hex strings like "0x1310" or plain JSON numbers like 776.
  EXPECT_EQ(t.productId, 0x1310);
  EXPECT_EQ(t.bcdDevice, 776);
  EXPECT_EQ(t.NetworkTerminalAddress(), "127.0.0.10");
  EXPECT_EQ(t.image, (std::vector<std::uint8_t>{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}));
  // Each answer is four hex digits read as one 16-bit word; "none" maps to kNoAnswer.
  EXPECT_EQ(t.detachAnswers, (std::vector<std::uint16_t>{0x6941, sim::kNoAnswer, 0x9000}));
  EXPECT_EQ(t.dfu.attributes, 0x0B);
  // "0x200" reads as 512.
  EXPECT_EQ(t.dfu.transferSize, 512);
  EXPECT_FALSE(t.dfu.keepsSerial);
  // dfuERROR is state 10 in DFU 1.1. Naming it also sets startStatus to 0x0E, although the JSON
  // gives no status.
  EXPECT_EQ(t.faults.startState, 10);
  EXPECT_EQ(t.faults.startStatus, 0x0E);
  ASSERT_TRUE(t.faults.errorAtBlock);
  EXPECT_EQ(t.faults.errorAtBlock->block, 2u);
}

// Covers the boolean switches under dfu and faults, "silent" as a detach answer, and failRequests
// entries with and without at and error.
TEST(ScenarioTest, SwitchesOfStrictAndVariedTerminals) {
  const sim::ScenarioResult r = sim::ParseScenario(
      R"({"terminals":[{"name":"n","firmware":"3.20","detachAnswers":["silent"],
          "dfu":{"manifestsAtOnce":true,"strictUploadStates":true,"appResetReenumerates":true},
          "faults":{"manifestationError":7,"removeAtUploadBlock":3,"uploadNeverShort":true,
                    "failRequests":[{"request":"GETSTATE","at":1,"error":21},{"request":"UPLOAD"}]}}]})",
      ".");
  ASSERT_TRUE(r.ok) << r.error;
  const sim::TerminalConfig& t = r.scenario.terminals[0];
  EXPECT_EQ(t.detachAnswers, std::vector<std::uint16_t>{sim::kSilentDetach});
  EXPECT_TRUE(t.dfu.manifestsAtOnce);
  EXPECT_TRUE(t.dfu.strictUploadStates);
  EXPECT_TRUE(t.dfu.appResetReenumerates);
  EXPECT_EQ(t.faults.manifestationError, 7);
  EXPECT_EQ(t.faults.removeAtUploadBlock, 3u);
  EXPECT_TRUE(t.faults.uploadNeverShort);
  ASSERT_EQ(t.faults.failRequests.size(), 2u);
  EXPECT_EQ(t.faults.failRequests[0].request, "GETSTATE");
  EXPECT_EQ(t.faults.failRequests[0].at, 1u);
  EXPECT_EQ(t.faults.failRequests[0].error, 21u);
  // An entry that names only its request gets at 0 and error 31.
  EXPECT_EQ(t.faults.failRequests[1].at, 0u);
  EXPECT_EQ(t.faults.failRequests[1].error, 31u);
}

// leavesDuringDetach takes exactly "gone" or "ioError"; any other word is refused, and the error
// names the field.
TEST(ScenarioTest, TerminalThatLeavesDuringTheDetach) {
  const std::pair<const char*, sim::LeaveDuringDetach> cases[] = {
      {"gone", sim::LeaveDuringDetach::Gone}, {"ioError", sim::LeaveDuringDetach::IoError}};
  for (const auto& [text, leave] : cases) {
    const sim::ScenarioResult r = sim::ParseScenario(
        std::string(R"({"terminals":[{"name":"n","firmware":"3.20","faults":{"leavesDuringDetach":")") + text +
            R"("}}]})",
        ".");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.scenario.terminals[0].faults.leavesDuringDetach, leave) << text;
  }
  const sim::ScenarioResult bad = sim::ParseScenario(
      R"({"terminals":[{"name":"n","firmware":"3.20","faults":{"leavesDuringDetach":"soon"}}]})", ".");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("leavesDuringDetach"), std::string::npos) << bad.error;
}

struct BadCase {
  const char* terminal;  // the inside of one terminal object
  const char* field;     // what the error must name
};

class BadScenarioTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadScenarioTest, ErrorNamesTheField) {
  // A valid terminal "a" comes first, so every expected path uses index 1.
  const std::string json = std::string(R"({"terminals":[{"name":"a","firmware":"3.20"},{)") + GetParam().terminal + "}]}";
  const sim::ScenarioResult r = sim::ParseScenario(json, ".");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find(GetParam().field), std::string::npos) << r.error;
  // A failed parse keeps no terminals, not even the valid first one.
  EXPECT_TRUE(r.scenario.terminals.empty());
}

// Covers a missing firmware, a name already used by terminals[0], a three-part version with a 300
// component, unknown attach and request names, com without comPort, and a dhcpServer under
// network. It also covers a zero transfer size, a key misspelled and named as written, and
// malformed hex. Further cases are a detach answer of two digits or "0001", model 510, a loader
// beside dotted firmware, a missing image file, startState 11, manifestationError 0, an unknown
// failRequests key, and truncated JSON, whose error names no field.
INSTANTIATE_TEST_SUITE_P(
    Fields, BadScenarioTest,
    ::testing::Values(BadCase{R"("name":"b")", "terminals[1].firmware"},
                      BadCase{R"("name":"a","firmware":"3.20")", "terminals[1].name"},
                      BadCase{R"("name":"b","firmware":"3.2.300")", "terminals[1].firmware"},
                      BadCase{R"("name":"b","firmware":"3.20","attach":"usb")", "terminals[1].attach"},
                      BadCase{R"("name":"b","firmware":"3.20","attach":"com")", "terminals[1].comPort"},
                      BadCase{R"("name":"b","firmware":"3.20","attach":"network","network":{"dhcpServer":"10.0.0.1"})",
                              "terminals[1].network.dhcpServer"},
                      BadCase{R"("name":"b","firmware":"3.20","dfu":{"transferSize":0})", "terminals[1].dfu.transferSize"},
                      BadCase{R"("name":"b","firmware":"3.20","dfu":{"transfersize":64})", "terminals[1].dfu.transfersize"},
                      BadCase{R"("name":"b","firmware":"3.20","detachAnswers":["9000","90"])", "terminals[1].detachAnswers[1]"},
                      BadCase{R"("name":"b","firmware":"3.20","productId":"13xx")", "terminals[1].productId"},
                      BadCase{R"("name":"b","firmware":"3.20","model":510)", "terminals[1].model"},
                      BadCase{R"("name":"b","firmware":"3.5.1","loader":"1.05")", "terminals[1].loader"},
                      BadCase{R"("name":"b","firmware":"3.20","image":"no-such-file.bin")", "terminals[1].image"},
                      BadCase{R"("name":"b","firmware":"3.20","faults":{"zeroBytes":["FOO"]})", "terminals[1].faults.zeroBytes"},
                      BadCase{R"("name":"b","firmware":"3.20","faults":{"startState":11})", "terminals[1].faults.startState"},
                      BadCase{R"("name":"b","firmware":"3.20","detachAnswers":["0001"])", "terminals[1].detachAnswers[0]"},
                      BadCase{R"("name":"b","firmware":"3.20","faults":{"manifestationError":0})",
                              "terminals[1].faults.manifestationError"},
                      BadCase{R"("name":"b","firmware":"3.20","faults":{"failRequests":[{"request":"FOO"}]})",
                              "terminals[1].faults.failRequests[0].request"},
                      BadCase{R"("name":"b","firmware":"3.20","faults":{"failRequests":[{"request":"DETACH","when":1}]})",
                              "terminals[1].faults.failRequests[0].when"},
                      BadCase{R"("name":"b","firmware":)", "not valid JSON"}));

}  // namespace
