// The trace through the program: `voxa-upgrade --trace` records an upgrade of a
// simulated terminal, and the same command on VOXA_DEVICE_BUS=replay: of that
// trace, with no simulator running, ends the same way; a recording with one
// reply edited makes the replayed command fail and name the request.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "sim/testing/sim_daemon.h"

namespace {

constexpr char kDesk[] = "0123456789ABCDEF";
constexpr char kScenario[] = R"({"terminals": [{"name": "desk", "serial": "0123456789ABCDEF", "attach": "driver",
  "productId": "0x1300", "firmware": "3.20", "loader": "1.05", "brand": "NOVTM", "model": 530, "build": 1042,
  "dfu": {"attributes": "0x07", "transferSize": 1024, "detachTimeout": 1000, "pollTimeout": 10,
          "manifestPollTimeout": 20, "reenumerationDelay": 20}}]})";

struct CommandRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class TraceEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_ = std::make_unique<simtest::SimDaemon>(VOXA_SIM_EXE, kScenario);
    ASSERT_TRUE(daemon_->Ready());
    dir_ = std::filesystem::path(daemon_->Root()).parent_path() /
           ("trace_e2e_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ::setenv("VOXA_CONTENT_KEY_FILE", VOXA_TEST_CONTENT_KEY, 1);
  }
  void TearDown() override {
    daemon_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The upgrade of the desk terminal on the given bus, with extra options.
  CommandRun Upgrade(const std::string& bus, const std::string& options) {
    const std::string err = (dir_ / "stderr.txt").string();
    const std::string command = "VOXA_DEVICE_BUS='" + bus + "' " + VOXA_UPGRADE_EXE + " upgrade " + kDesk + " '" +
                                VOXA_DEMO_PACKAGES + "/desk-firmware-3.21.ppu' --yes --json " + options +
                                " </dev/null 2>'" + err + "'";
    CommandRun run;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
      const int status = ::pclose(pipe);
      run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    run.err = ReadText(err);
    return run;
  }

  std::unique_ptr<simtest::SimDaemon> daemon_;
  std::filesystem::path dir_;
};

TEST_F(TraceEndToEnd, ARecordedUpgradeReplaysWithoutTheTerminal) {
  const auto trace = dir_ / "upgrade.jsonl";
  const CommandRun recorded = Upgrade("sim:" + daemon_->Socket(), "--trace '" + trace.string() + "'");
  ASSERT_EQ(recorded.exitCode, 0) << recorded.out << recorded.err;
  EXPECT_NE(recorded.out.find("\"result\":\"success\""), std::string::npos) << recorded.out;
  struct stat info{};
  ASSERT_EQ(::stat(trace.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string text = ReadText(trace);
  EXPECT_EQ(text.rfind(R"({"us":0,"event":"trace","format":"voxa-trace","version":1,)", 0), 0u);
  EXPECT_NE(text.find(R"("name":"DETACH")"), std::string::npos);
  EXPECT_NE(text.find(R"("event":"notify")"), std::string::npos);
  // The program decrypted the package in the same process: the key is not in
  // the trace, nor the firmware it decrypted (blocks are length and CRC-32).
  std::string key = ReadText(VOXA_TEST_CONTENT_KEY);
  key.erase(key.find_last_not_of("\r\n") + 1);
  ASSERT_EQ(key.size(), 64u);
  EXPECT_EQ(text.find(key), std::string::npos);
  std::istringstream lines(text);
  int transfers = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(R"("name":"TRANSFER")") == std::string::npos) continue;
    ++transfers;
    EXPECT_EQ(line.find(R"("in":")"), std::string::npos) << line;
    EXPECT_EQ(line.find(R"("out":")"), std::string::npos) << line;
  }
  EXPECT_GT(transfers, 0);

  // A trace file is never written over.
  const CommandRun again = Upgrade("sim:" + daemon_->Socket(), "--trace '" + trace.string() + "'");
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("a trace is always a new file"), std::string::npos) << again.err;
  EXPECT_EQ(ReadText(trace), text);

  daemon_.reset();  // no terminal from here on: only the recording answers
  const CommandRun replayed = Upgrade("replay:" + trace.string(), "");
  EXPECT_EQ(replayed.exitCode, 0) << replayed.out << replayed.err;
  EXPECT_EQ(replayed.out, recorded.out);
  EXPECT_EQ(replayed.err.find("replay:"), std::string::npos) << replayed.err;

  // The terminal's answer to the first status poll of the download edited
  // into errWRITE: the command fails, and the replay names the recorded
  // request the program no longer asks for (the poll that followed the busy
  // state) and what it asked instead.
  std::string edited = text;
  const auto download = edited.find(R"("name":"TRANSFER","inLength":1024)");
  ASSERT_NE(download, std::string::npos);
  const auto poll = edited.find(R"("name":"GETSTATUS")", download);
  const auto out = edited.find(R"("out":")", poll);
  ASSERT_NE(out, std::string::npos);
  edited.replace(out + 7, 12, "030000000a00");
  const auto editedTrace = dir_ / "edited.jsonl";
  std::ofstream(editedTrace) << edited;
  const CommandRun broken = Upgrade("replay:" + editedTrace.string(), "");
  EXPECT_EQ(broken.exitCode, 1) << broken.out;
  EXPECT_NE(broken.out.find("\"result\":\"failure\""), std::string::npos) << broken.out;
  EXPECT_NE(broken.err.find("replay: request "), std::string::npos) << broken.err;
  EXPECT_NE(broken.err.find("differs from the recording: expected ioctl GETSTATUS capacity 6 input none, came "), std::string::npos) << broken.err;
}

TEST_F(TraceEndToEnd, VerboseWritesTheTraceToStandardError) {
  const std::string err = (dir_ / "stderr.txt").string();
  const std::string command = "VOXA_DEVICE_BUS='sim:" + daemon_->Socket() + "' " + VOXA_UPGRADE_EXE +
                              " list -v </dev/null >/dev/null 2>'" + err + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string text = ReadText(err);
  EXPECT_EQ(text.rfind(R"({"us":0,"event":"trace","format":"voxa-trace","version":1,)", 0), 0u) << text;
  EXPECT_NE(text.find(R"("name":"GET_STRING_DESCRIPTOR")"), std::string::npos);
}

}  // namespace
