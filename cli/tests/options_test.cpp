// The command line: commands, operands, options and wrong usage.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "options.h"

namespace {

using cli::Command;
using cli::ParseOptions;

// The upgrade line has two operands followed by options: the first operand is the device id, the
// second the package path, and each option sets its own field.
TEST(Options, ReadsEachCommandsOperandsAndOptions) {
  const cli::Options upgrade = ParseOptions({"upgrade", "0123456789ABCDEF", "p.ppu", "--backup", "b.bak", "--yes", "--json"});
  EXPECT_TRUE(upgrade.error.empty()) << upgrade.error;
  EXPECT_EQ(upgrade.command, Command::Upgrade);
  EXPECT_EQ(upgrade.deviceId, "0123456789ABCDEF");
  EXPECT_EQ(upgrade.packagePath, "p.ppu");
  EXPECT_EQ(upgrade.backupPath, "b.bak");
  EXPECT_TRUE(upgrade.yes);
  EXPECT_TRUE(upgrade.json);

  // For check the package is the only operand and the device comes from --device instead; restore
  // takes the device and then the backup path as operands.
  const cli::Options check = ParseOptions({"check", "p.ppu", "--device", "00a1"});
  EXPECT_EQ(check.command, Command::Check);
  EXPECT_EQ(check.deviceId, "00a1");
  const cli::Options restore = ParseOptions({"restore", "00a1", "b.bak"});
  EXPECT_EQ(restore.backupPath, "b.bak");
  // --help after a command and --version alone set their flags rather than an error.
  EXPECT_TRUE(ParseOptions({"list", "--help"}).help);
  EXPECT_TRUE(ParseOptions({"--version"}).version);
}

// Each line is wrong in one way: no command, an unknown one, an extra operand, a missing operand,
// an option without its value, an option the command does not take, and a device id of seventeen
// characters.
TEST(Options, WrongUsageIsNamed) {
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"flash"},
      {"list", "extra"},
      {"info"},
      {"upgrade", "00a1"},
      {"upgrade", "00a1", "p.ppu", "--backup"},
      {"list", "--yes"},
      {"check", "p.ppu", "--force"},
      {"info", "0123456789ABCDEF0"},
  };
  for (const auto& arguments : wrong) {
    // The failure message names only the command word, or "(none)" for the empty line.
    EXPECT_FALSE(ParseOptions(arguments).error.empty()) << (arguments.empty() ? "(none)" : arguments[0]);
  }
}

// --trace takes the next word as its value, so that word is not counted as the package operand; -v
// is accepted by each command once its required operands follow it.
TEST(Options, TraceOptionsGoWithEveryCommand) {
  const cli::Options traced = ParseOptions({"upgrade", "00a1", "p.ppu", "--trace", "run.jsonl", "--yes"});
  EXPECT_TRUE(traced.error.empty()) << traced.error;
  EXPECT_EQ(traced.tracePath, "run.jsonl");
  EXPECT_EQ(traced.packagePath, "p.ppu");  // the trace file is no operand
  EXPECT_FALSE(traced.verbose);
  for (const char* command : {"list", "info", "check", "restore"}) {
    std::vector<std::string> arguments = {command, "-v"};
    if (std::string(command) == "info") arguments.push_back("00a1");
    if (std::string(command) == "check") arguments.push_back("p.ppu");
    if (std::string(command) == "restore") arguments.insert(arguments.end(), {"00a1", "b.bak"});
    const cli::Options verbose = ParseOptions(arguments);
    EXPECT_TRUE(verbose.error.empty()) << command << ": " << verbose.error;
    EXPECT_TRUE(verbose.verbose) << command;
  }
  // --trace as the last word has no value to take, and the error text is compared exactly.
  EXPECT_EQ(ParseOptions({"list", "--trace"}).error, "--trace needs a value");
}

TEST(Options, ATraceIsNeverWrittenOverAnExistingFile) {
  // The process id in the file name keeps runs apart; StartTrace must refuse and leave the earlier
  // content "kept" as it was.
  const std::string path = ::testing::TempDir() + "/existing_trace_" + std::to_string(::getpid()) + ".jsonl";
  { std::ofstream(path) << "kept"; }
  cli::Options options = ParseOptions({"list", "--trace", path});
  std::string error;
  EXPECT_FALSE(cli::StartTrace(options, error));
  EXPECT_NE(error.find("a trace is always a new file"), std::string::npos) << error;
  std::ifstream file(path);
  std::string text;
  file >> text;
  EXPECT_EQ(text, "kept");
  std::remove(path.c_str());
}

TEST(Options, EveryCommandHasItsOwnHelp) {
  // Each command's help text differs from the general text given for Command::None.
  for (const Command command : {Command::List, Command::Info, Command::Check, Command::Upgrade, Command::Restore}) {
    EXPECT_NE(cli::HelpText(command), cli::HelpText(Command::None));
  }
}

}  // namespace
