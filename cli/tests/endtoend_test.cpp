// voxa-upgrade as administrators run it: the program against a voxa-sim
// daemon with the demo scenario and the demo packages. What a terminal runs
// afterwards is asked from the daemon itself; --json output is parsed.
#include <gtest/gtest.h>
#include <json.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/testing/sim_daemon.h"

namespace {

namespace fs = std::filesystem;

// Serials of the three demo terminals as the program lists them and takes them as the id on its
// command line; the list test expects them in this order.
constexpr char kDesk[] = "0123456789ABCDEF";
constexpr char kCounter[] = "00a1b2c3d4e5f601";
constexpr char kWard[] = "77AA00BB11CC22DD";

// VOXA_DEMO_PACKAGES comes from the build; the name is joined with a slash and not checked for
// existence.
std::string DemoPackage(const std::string& name) { return std::string(VOXA_DEMO_PACKAGES) + "/" + name; }

// Through the stream buffer: g++ -O2 warns of a null dereference inside
// istreambuf_iterator's inlined reads.
std::string ReadFile(const fs::path& path) {
  // A missing or unreadable file leaves the stream empty, so the function returns an empty string
  // instead of failing; callers then see a mismatch.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  if (file) bytes << file.rdbuf();
  return bytes.str();
}

// exitCode stays -1 when the pipe cannot be opened or the child does not end with a normal exit.
struct Result {
  int exitCode = -1;
  std::string out;
};

// Runs a shell command line; its standard output and exit status.
Result RunShell(const std::string& command) {
  Result result;
  // popen hands the line to the shell, so redirections, pipes, & and loops in the command all
  // work; only standard output comes back.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = ::pclose(pipe);
  // A child ended by a signal reports -1, which tells it apart from the program's own exit code 1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Single quotes make the shell take the text as one word, spaces and all.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// A parsed JSON document and lookups by path.
class Json {
 public:
  // json_parse returns null for text it cannot parse; unique_ptr never calls its deleter on null,
  // so an invalid document just leaves Valid false.
  explicit Json(const std::string& text) : value_(json_parse(text.c_str(), text.size()), &json_value_free) {}
  bool Valid() const { return value_ != nullptr; }
  const json_value* Root() const { return value_.get(); }

  // Linear search; with duplicate names the first one wins. A null or non-object argument gives
  // null, so lookups can be chained through missing members without checks.
  static const json_value* Field(const json_value* object, const char* name) {
    if (object == nullptr || object->type != json_object) return nullptr;
    for (unsigned i = 0; i < object->u.object.length; ++i) {
      if (std::string(object->u.object.values[i].name) == name) return object->u.object.values[i].value;
    }
    return nullptr;
  }
  // Anything absent or not a string becomes the text "<missing>", which then shows in failure
  // output. The copy uses the parsed length, so the bytes are taken as decoded.
  static std::string Text(const json_value* object, const char* name) {
    const json_value* v = Field(object, name);
    return v != nullptr && v->type == json_string ? std::string(v->u.string.ptr, v->u.string.length) : "<missing>";
  }
  // 1 or 0 for a boolean member, -1 when it is missing or no boolean.
  static int Flag(const json_value* object, const char* name) {
    const json_value* v = Field(object, name);
    return v != nullptr && v->type == json_boolean ? (v->u.boolean != 0 ? 1 : 0) : -1;
  }
  // Empty when the member is missing or is not an array; the pointers belong to the parsed
  // document and live only as long as it does.
  static std::vector<const json_value*> Items(const json_value* object, const char* name) {
    std::vector<const json_value*> items;
    const json_value* v = Field(object, name);
    if (v != nullptr && v->type == json_array) {
      for (unsigned i = 0; i < v->u.array.length; ++i) items.push_back(v->u.array.values[i]);
    }
    return items;
  }

 private:
  // A plain function-pointer deleter, so json_value_free releases the whole parsed tree.
  std::unique_ptr<json_value, void (*)(json_value*)> value_;
};

// Each test starts its own simulator daemon. Environment variables point every child voxa-upgrade
// at that daemon's socket and at the test content key, and popen children inherit them.
class CliEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter listens on its own loopback address, apart from other tests'.
    const unsigned pid = static_cast<unsigned>(::getpid());
    // Octets come from the process id, each in 1..250. For pid 70000: 70000>>8 is 273, 273%250+1
    // is 24, and 70000%250+1 is 1, which gives 127.96.24.1.
    const std::string address = "127.96." + std::to_string((pid >> 8) % 250 + 1) + "." + std::to_string(pid % 250 + 1);
    std::string scenario = ReadFile(VOXA_DEMO_SCENARIO);
    const std::string loopback = "\"dhcpServer\": \"127.0.0.1\"";
    // Only the first occurrence of this exact text is replaced; if the demo scenario does not
    // contain it, the assert fails the setup.
    const std::size_t at = scenario.find(loopback);
    ASSERT_NE(at, std::string::npos);
    scenario.replace(at, loopback.size(), "\"dhcpServer\": \"" + address + "\"");
    Start(scenario);
  }

  void Start(const std::string& scenario) {
    // The old daemon is destroyed before the new one is built, so two simulators never run at once
    // within a test.
    daemon_.reset();
    daemon_ = std::make_unique<simtest::SimDaemon>(VOXA_SIM_EXE, scenario);
    // The socket is read only after Ready holds; setenv with overwrite set moves each later run to
    // the new daemon.
    ASSERT_TRUE(daemon_->Ready());
    ::setenv("VOXA_DEVICE_BUS", ("sim:" + daemon_->Socket()).c_str(), 1);
    ::setenv("VOXA_CONTENT_KEY_FILE", VOXA_TEST_CONTENT_KEY, 1);
  }

  void TearDown() override {
    daemon_.reset();
    ::unsetenv("VOXA_DEVICE_BUS");
  }

  Result Upgrade(const std::string& arguments) {
    // Standard input from /dev/null means a prompt reads end of file instead of waiting. Standard
    // error is discarded, so out holds only standard output, the JSON when --json is given.
    return RunShell(std::string(VOXA_UPGRADE_EXE) + " " + arguments + " </dev/null 2>/dev/null");
  }

  // The daemon's state of a terminal.
  std::string State(const std::string& name) { return daemon_->Ctl({"state", name}).out; }
  // Parses the daemon's state anew on each call, so it always reflects the latest run.
  std::string StateText(const std::string& name, const char* field) {
    const Json state(State(name));
    return Json::Text(state.Root(), field);
  }

  // What a transfer would change: the image it runs, its trips off the bus,
  // its downloads and uploads. Descriptor reads do not count.
  std::string Footprint(const std::string& name) {
    const Json state(State(name));
    std::string footprint = Json::Text(state.Root(), "firmware") + "/" + Json::Text(state.Root(), "mode") + "/" +
                            Json::Text(state.Root(), "downloadSha256");
    for (const char* field : {"generation", "downloadedBytes", "uploads"}) {
      const json_value* v = Json::Field(state.Root(), field);
      footprint += "/" + (v != nullptr && v->type == json_integer ? std::to_string(v->u.integer) : "<missing>");
    }
    return footprint;
  }

  // Files the tests create, such as tampered packages, backups and captured stderr, go into the
  // daemon's own root folder.
  fs::path Scratch() const { return daemon_->Root(); }

  std::unique_ptr<simtest::SimDaemon> daemon_;
};

// Flag 0 requires waitsInLoader to be present and false, since a missing member gives -1.
TEST_F(CliEndToEnd, ListsEveryDemoTerminalWithItsAttachmentAndVersions) {
  const Result list = Upgrade("list --json");
  ASSERT_EQ(list.exitCode, 0);
  const Json json(list.out);
  ASSERT_TRUE(json.Valid()) << list.out;
  const auto terminals = Json::Items(json.Root(), "terminals");
  ASSERT_EQ(terminals.size(), 3u) << list.out;
  struct Expected {
    const char* id;
    const char* attachment;
    const char* firmware;
  } expected[] = {{kDesk, "driver", "3.20"}, {kCounter, "network", "3.5.1"}, {kWard, "com", "2.10"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Json::Text(terminals[i], "id"), expected[i].id);
    EXPECT_EQ(Json::Text(terminals[i], "attachment"), expected[i].attachment);
    EXPECT_EQ(Json::Text(terminals[i], "firmware"), expected[i].firmware);
    EXPECT_EQ(Json::Flag(terminals[i], "waitsInLoader"), 0);
  }
  // Only the counter's loader version and the desk's upload attribute are checked, on single
  // terminals.
  EXPECT_EQ(Json::Text(terminals[1], "loader"), "1.0.4");
  EXPECT_EQ(Json::Flag(Json::Field(terminals[0], "dfuAttributes"), "canUpload"), 1);

  // Plain-text mode must also succeed and mention the third terminal.
  const Result text = Upgrade("list");
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_NE(text.out.find(kWard), std::string::npos);
}

// The fault startState dfuERROR makes the simulated terminal start in its loader instead of its
// application.
TEST_F(CliEndToEnd, ReportsATerminalWaitingInItsLoader) {
  Start(R"({"terminals": [{"name": "stuck", "serial": "5555666677778888", "attach": "driver", "productId": "0x1300",
    "firmware": "3.20", "loader": "1.05", "brand": "NOVTM", "model": 530, "faults": {"startState": "dfuERROR"}}]})");
  const Result list = Upgrade("list --json");
  ASSERT_EQ(list.exitCode, 0);
  const Json json(list.out);
  const auto terminals = Json::Items(json.Root(), "terminals");
  ASSERT_EQ(terminals.size(), 1u) << list.out;
  EXPECT_EQ(Json::Flag(terminals[0], "waitsInLoader"), 1);
  EXPECT_EQ(Json::Text(terminals[0], "mode"), "dfu");
  EXPECT_NE(Upgrade("list").out.find("waits in its loader"), std::string::npos);
}

// Recovery from the loader: the product check still refuses a package for another product. The
// version check is skipped, and check and upgrade both say so.
TEST_F(CliEndToEnd, RecoversATerminalWaitingInItsLoaderWithAFirmwarePackage) {
  Start(R"({"terminals": [{"name": "desk", "serial": "0123456789ABCDEF", "attach": "driver", "productId": "0x1300",
    "firmware": "3.20", "loader": "1.05", "brand": "NOVTM", "model": 530,
    "faults": {"startState": "dfuERROR", "startStatus": 14}}]})");
  // A package for another product is still refused, and nothing is sent.
  const std::string before = Footprint("desk");
  const Result wrong = Upgrade(std::string("upgrade ") + kDesk + " " + Quote(DemoPackage("other-product-520.ppu")) +
                               " --yes --json");
  EXPECT_EQ(wrong.exitCode, 1) << wrong.out;
  // The temporary Json lives until the end of the full expression, so the Root pointer stays valid
  // while Text reads it.
  EXPECT_EQ(Json::Text(Json(wrong.out).Root(), "message"), "Product ID does not match!") << wrong.out;
  EXPECT_EQ(Footprint("desk"), before);

  const Result fits = Upgrade("check " + Quote(DemoPackage("desk-firmware-3.21.ppu")) + " --device " + kDesk + " --json");
  EXPECT_EQ(fits.exitCode, 0) << fits.out;
  // versionsChecked must be present and false; the device part of the check still succeeds.
  EXPECT_EQ(Json::Flag(Json::Field(Json(fits.out).Root(), "device"), "versionsChecked"), 0) << fits.out;

  const Result run = Upgrade(std::string("upgrade ") + kDesk + " " + Quote(DemoPackage("desk-firmware-3.21.ppu")) +
                             " --yes --json");
  EXPECT_EQ(run.exitCode, 0) << run.out;
  const Json json(run.out);
  ASSERT_TRUE(json.Valid()) << run.out;
  EXPECT_EQ(Json::Text(json.Root(), "result"), "success");
  EXPECT_EQ(Json::Flag(json.Root(), "recovery"), 1) << run.out;
  EXPECT_NE(Json::Text(json.Root(), "skippedChecks").find("versions"), std::string::npos) << run.out;
  EXPECT_EQ(StateText("desk", "firmware"), "3.21");
  EXPECT_EQ(StateText("desk", "mode"), "application");
}

// Whether every byte of the text belongs to a well-formed UTF-8 sequence.
bool ValidUtf8(const std::string& text) {
  // Lead bytes below 0x80 are one byte, 110xxxxx two, 1110xxxx three and 11110xxx four; any other
  // lead fails. Only bit patterns are tested. For example, a lone 0xE9 gives 0xE9>>4 = 0xE, so
  // three bytes are expected; a following space (0x20 & 0xC0 = 0) is no continuation byte, so the
  // check fails.
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // A sequence cut short by the end of the text also fails.
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// Untrusted device text must reach JSON intact, converted to UTF-8, and reach plain-text output
// with its control bytes removed.
TEST_F(CliEndToEnd, AProductStringCannotForgeTheOutput) {
  // The product string holds ESC sequences, a BEL and the byte 0xE9 (what a
  // UTF-16 "é" becomes once narrowed); the scenario file carries the byte raw.
  Start("{\"terminals\": [{\"name\": \"odd\", \"serial\": \"1111222233334444\", \"attach\": \"driver\", "
        "\"productId\": \"0x1300\", \"firmware\": \"3.20\", \"loader\": \"1.05\", \"brand\": \"NOVTM\", \"model\": 530, "
        "\"product\": \"NOVTM VOXA 530 \\u001b[2J\\u001b]0;ok\\u0007Caf\xe9 V.03.20\"}]}");
  ASSERT_NE(State("odd").find("Caf"), std::string::npos) << "the simulator did not take the scenario";

  const Result list = Upgrade("list --json");
  ASSERT_EQ(list.exitCode, 0);
  // The whole JSON output must be well-formed UTF-8 even though the device sent a raw 0xE9.
  EXPECT_TRUE(ValidUtf8(list.out)) << list.out;
  const Json json(list.out);
  ASSERT_TRUE(json.Valid()) << list.out;
  const auto terminals = Json::Items(json.Root(), "terminals");
  // The expected product text that follows splits its literal after \x07, because a hex escape
  // would otherwise take in the letters C, a and f.
  ASSERT_EQ(terminals.size(), 1u) << list.out;
  // The reader gets the text back as it came, the byte as its character.
  EXPECT_EQ(Json::Text(terminals[0], "product"), "NOVTM VOXA 530 \x1b[2J\x1b]0;ok\x07" "Caf\xc3\xa9 V.03.20");

  // Both text commands must keep the converted letter and drop every ESC and BEL byte.
  for (const std::string& command : {std::string("list"), std::string("info 1111222233334444")}) {
    const Result text = Upgrade(command);
    EXPECT_EQ(text.exitCode, 0) << command;
    EXPECT_NE(text.out.find("Caf\xc3\xa9"), std::string::npos) << command << ": " << text.out;
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << command << ": " << text.out;
    EXPECT_EQ(text.out.find('\x07'), std::string::npos) << command << ": " << text.out;
    EXPECT_TRUE(ValidUtf8(text.out)) << command;
  }
  // The question before an upgrade goes to standard error.
  const Result asked = RunShell("echo n | " + std::string(VOXA_UPGRADE_EXE) + " upgrade 1111222233334444 " +
                                Quote(DemoPackage("desk-firmware-3.21.ppu")) + " 2>&1 >/dev/null");
  // 2>&1 >/dev/null points standard error at the pipe before standard output is discarded, so
  // asked.out holds only the prompt, which echo n then declines.
  EXPECT_NE(asked.out.find("[y/N]"), std::string::npos) << asked.out;
  EXPECT_EQ(asked.out.find('\x1b'), std::string::npos) << asked.out;
}

// One terminal per attachment kind: driver, network and com, each with its own package and target
// version.
TEST_F(CliEndToEnd, UpgradesATerminalOfEachAttachment) {
  struct Case {
    const char* name;
    const char* id;
    const char* package;
    const char* firmware;
  } cases[] = {{"desk", kDesk, "desk-firmware-3.21.ppu", "3.21"},
               {"counter", kCounter, "counter-firmware-3.6.0.ppu", "3.6.0"},
               {"ward", kWard, "ward-firmware-2.20.ppu", "2.20"}};
  for (const Case& c : cases) {
    const Result run = Upgrade(std::string("upgrade ") + c.id + " " + Quote(DemoPackage(c.package)) + " --yes --json");
    EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.out;
    const Json json(run.out);
    ASSERT_TRUE(json.Valid()) << c.name << ": " << run.out;
    EXPECT_EQ(Json::Text(json.Root(), "result"), "success");
    const auto entries = Json::Items(json.Root(), "entries");
    // A single-entry package must report one entry, passed, with the firmware read back after the
    // transfer.
    ASSERT_EQ(entries.size(), 1u) << run.out;
    EXPECT_EQ(Json::Text(entries[0], "outcome"), "passed");
    EXPECT_EQ(Json::Text(Json::Field(entries[0], "versionsAfter"), "firmware"), c.firmware);
    // The simulator's own record: it runs the new image.
    EXPECT_EQ(StateText(c.name, "firmware"), c.firmware) << c.name;
  }
}

// The counter's full package carries four entries, which must be sent and reported in this order;
// the loader version changes too.
TEST_F(CliEndToEnd, SendsTheFourEntriesAPackageNeedsInOrder) {
  const Result run = Upgrade(std::string("upgrade ") + kCounter + " " + Quote(DemoPackage("counter-full-3.6.0.ppu")) +
                             " --yes --json");
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const Json json(run.out);
  const auto entries = Json::Items(json.Root(), "entries");
  const std::vector<std::string> types = {"Pretreatment", "Bootloader", "Firmware", "Firmware"};
  ASSERT_EQ(entries.size(), types.size()) << run.out;
  for (std::size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(Json::Text(entries[i], "type"), types[i]);
    EXPECT_EQ(Json::Text(entries[i], "outcome"), "passed");
  }
  EXPECT_EQ(StateText("counter", "firmware"), "3.6.0");
  EXPECT_EQ(StateText("counter", "loader"), "1.1.0");
}

TEST_F(CliEndToEnd, RefusesAWrongProductAndATamperedPackageLeavingTheTerminalAlone) {
  // A tampered copy keeps its file name, which is part of its encryption.
  const fs::path tampered = Scratch() / "tampered" / "desk-firmware-3.21.ppu";
  fs::create_directories(tampered.parent_path());
  std::string bytes = ReadFile(DemoPackage("desk-firmware-3.21.ppu"));
  // Flips the lowest bit of the middle byte: for a 1000-byte package, byte 500.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
  std::ofstream(tampered, std::ios::binary) << bytes;

  const std::string before = Footprint("desk");
  // A package for another product and a corrupted package must both end with exit 1, a parsed
  // failure result and a message.
  for (const std::string& package : {DemoPackage("other-product-520.ppu"), tampered.string()}) {
    const Result run = Upgrade(std::string("upgrade ") + kDesk + " " + Quote(package) + " --yes --json");
    EXPECT_EQ(run.exitCode, 1) << package;
    const Json json(run.out);
    ASSERT_TRUE(json.Valid()) << run.out;
    EXPECT_EQ(Json::Text(json.Root(), "result"), "failure");
    EXPECT_NE(Json::Text(json.Root(), "message"), "") << run.out;
  }
  // Nothing reached the terminal: same firmware, never left the bus, nothing downloaded.
  EXPECT_EQ(Footprint("desk"), before);
  EXPECT_EQ(StateText("desk", "firmware"), "3.20");

  // Without --device only the package itself is checked, and the corrupted copy fails there.
  const Result check = Upgrade("check " + Quote(tampered.string()) + " --json");
  EXPECT_EQ(check.exitCode, 1);
  const Result fits = Upgrade("check " + Quote(DemoPackage("other-product-520.ppu")) + " --device " + kDesk + " --json");
  EXPECT_EQ(fits.exitCode, 1);
  // With --device, the check reports the mismatch in the device member's reason.
  EXPECT_EQ(Json::Text(Json::Field(Json(fits.out).Root(), "device"), "reason"), "Product ID does not match!");
}

// The backup is the old firmware followed by a 16-byte suffix. The size check keeps the substr
// below from being empty or out of range.
TEST_F(CliEndToEnd, ABackupRestoresTheOldFirmwareByteForByte) {
  const fs::path backup = Scratch() / "ward.bak";
  const Result upgrade = Upgrade(std::string("upgrade ") + kWard + " " + Quote(DemoPackage("ward-firmware-2.20.ppu")) +
                                 " --backup " + Quote(backup.string()) + " --yes");
  ASSERT_EQ(upgrade.exitCode, 0) << upgrade.out;
  ASSERT_EQ(StateText("ward", "firmware"), "2.20");
  const std::string backupBytes = ReadFile(backup);
  ASSERT_GT(backupBytes.size(), 16u);

  // Another terminal's backup is refused before anything is sent.
  const std::string deskBefore = Footprint("desk");
  // The backup names its terminal, so restoring it onto the desk must fail with the desk
  // untouched.
  EXPECT_EQ(Upgrade(std::string("restore ") + kDesk + " " + Quote(backup.string()) + " --yes").exitCode, 1);
  EXPECT_EQ(Footprint("desk"), deskBefore);

  const Result restore = Upgrade(std::string("restore ") + kWard + " " + Quote(backup.string()) + " --yes --json");
  ASSERT_EQ(restore.exitCode, 0) << restore.out;
  EXPECT_EQ(Json::Text(Json(restore.out).Root(), "result"), "success");
  // The ward is back on its old version after the restore.
  EXPECT_EQ(StateText("ward", "firmware"), "2.10");
  // The terminal received exactly the firmware the backup read, without its suffix.
  const fs::path image = Scratch() / "restored.img";
  // The simulator's image command writes the image the terminal now runs to a file for comparison.
  ASSERT_EQ(daemon_->Ctl({"image", "ward", image.string()}).exitCode, 0);
  EXPECT_EQ(ReadFile(image), backupBytes.substr(0, backupBytes.size() - 16));
}

TEST_F(CliEndToEnd, ABackupWithADamagedSuffixIsNeverSent) {
  const fs::path backup = Scratch() / "ward.bak";
  ASSERT_EQ(Upgrade(std::string("upgrade ") + kWard + " " + Quote(DemoPackage("ward-firmware-2.20.ppu")) +
                    " --backup " + Quote(backup.string()) + " --yes")
                .exitCode,
            0);
  std::string bytes = ReadFile(backup);
  // Flips one bit at offset 100; the restore must then fail with the ward's footprint unchanged.
  bytes[100] = static_cast<char>(bytes[100] ^ 0x01);
  std::ofstream(backup, std::ios::binary | std::ios::trunc) << bytes;
  const std::string before = Footprint("ward");
  EXPECT_EQ(Upgrade(std::string("restore ") + kWard + " " + Quote(backup.string()) + " --yes").exitCode, 1);
  EXPECT_EQ(Footprint("ward"), before);
}

TEST_F(CliEndToEnd, AHostSideFailureSaysWhereTheTransferWas) {
  // The fourth download block fails in the driver: status 16, whose catalogue text is a placeholder.
  Start(R"({"terminals": [{"name": "desk", "serial": "0123456789ABCDEF", "attach": "driver", "productId": "0x1300",
    "firmware": "3.20", "loader": "1.05", "brand": "NOVTM", "model": 530,
    "dfu": {"attributes": "0x07", "transferSize": 1024},
    "faults": {"failRequests": [{"request": "DNLOAD", "at": 3, "error": 31}]}}]})");
  const Result run = Upgrade(std::string("upgrade ") + kDesk + " " + Quote(DemoPackage("desk-firmware-3.21.ppu")) +
                             " --yes --json");
  EXPECT_EQ(run.exitCode, 1) << run.out;
  const Json json(run.out);
  const auto entries = Json::Items(json.Root(), "entries");
  ASSERT_EQ(entries.size(), 1u) << run.out;
  const json_value* status = Json::Field(entries[0], "statusCode");
  ASSERT_NE(status, nullptr) << run.out;
  // The reported status is 16 for a driver error injected as 31.
  EXPECT_EQ(status->u.integer, 16);
  // Both the entry's cause and the top-level message must place the failure during the download.
  EXPECT_NE(Json::Text(entries[0], "cause").find("during the download"), std::string::npos) << run.out;
  EXPECT_NE(Json::Text(json.Root(), "message").find("during the download"), std::string::npos) << run.out;

}

TEST_F(CliEndToEnd, RestoreReadsOnlyARegularFileWithinTheBackupLimit) {
  const fs::path pipe = Scratch() / "pipe.bak";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path big = Scratch() / "big.bak";
  std::ofstream(big, std::ios::binary).put('\0');
  // Largest accepted backup is 16 MiB plus 16 bytes, 16777232; this file has 16777233. resize_file
  // leaves it sparse, so no disk space is filled.
  fs::resize_file(big, 16u * 1024u * 1024u + 17u);  // one byte past the largest backup, sparse
  struct Case {
    std::string path;
    const char* says;
  } cases[] = {{pipe.string(), "not a regular file"}, {"/dev/zero", "not a regular file"}, {big.string(), "larger than"}};
  const std::string before = Footprint("ward");
  for (const Case& c : cases) {
    // Bounded here too (by KILL: the program only notes a TERM): one that reads
    // the pipe or the device never ends.
    const Result run = RunShell("timeout -s KILL 60 " + std::string(VOXA_UPGRADE_EXE) + " restore " + kWard + " " +
                                Quote(c.path) + " --yes --json </dev/null 2>/dev/null");
    EXPECT_EQ(run.exitCode, 1) << c.path;
    EXPECT_NE(Json::Text(Json(run.out).Root(), "message").find(c.says), std::string::npos) << c.path << ": " << run.out;
  }
  EXPECT_EQ(Footprint("ward"), before);
}

TEST_F(CliEndToEnd, AContentKeyTheUserMayNotReadSaysAccessDeniedAndTheGroup) {
  // A key file only its group may read. Root keeps its user id (so the
  // program, its libraries and the package stay where only root may reach
  // them, as in a private build folder) but runs without capabilities: the
  // owner's own bits then apply to it, and they grant nothing.
  const fs::path folder = fs::temp_directory_path() / ("voxa-key-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path key = folder / "content.key";
  fs::copy_file(VOXA_TEST_CONTENT_KEY, key, fs::copy_options::overwrite_existing);
  const bool root = ::geteuid() == 0;
  // Root gets read permission for the group only; other users get no permission at all.
  fs::permissions(key, root ? fs::perms::group_read : fs::perms::none);
  struct stat keyStatus {};
  ASSERT_EQ(::stat(key.c_str(), &keyStatus), 0);
  // The group name is looked up from the copied file, since the message must name it.
  const group* keyGroup = ::getgrgid(keyStatus.st_gid);
  ASSERT_NE(keyGroup, nullptr);
  // setpriv clears inherited and bounding capabilities, so root without them is held to the owner
  // bits, which grant nothing.
  const std::string as = root ? "setpriv --inh-caps=-all --bounding-set=-all " : "";
  const Result check = RunShell("VOXA_CONTENT_KEY_FILE=" + Quote(key.string()) + " " + as + VOXA_UPGRADE_EXE +
                                " check " + Quote(DemoPackage("desk-firmware-3.21.ppu")) + " --json 2>/dev/null");
  // The folder goes before any assertion, so the key copy is removed whatever the checks find.
  fs::remove_all(folder);
  EXPECT_EQ(check.exitCode, 1) << check.out;
  const std::string message = Json::Text(Json(check.out).Root(), "message");
  EXPECT_NE(message.find("access denied"), std::string::npos) << check.out;
  EXPECT_NE(message.find(key.string()), std::string::npos) << check.out;
  // The message must name the denial, the key's full path and its group.
  EXPECT_NE(message.find(std::string("group ") + keyGroup->gr_name), std::string::npos) << check.out;
}

TEST_F(CliEndToEnd, AnInterruptDuringATransferFinishesItThenExitsNonZero) {
  // The signal comes once the download has begun (the desk then takes a
  // second for its blocks): the transfer must go on.
  for (const char* signalName : {"INT", "TERM", "HUP"}) {
    Start(R"({"terminals": [{"name": "desk", "serial": "0123456789ABCDEF", "attach": "driver", "productId": "0x1300",
      "firmware": "3.20", "loader": "1.05", "brand": "NOVTM", "model": 530, "build": 1042,
      "dfu": {"attributes": "0x07", "transferSize": 1024, "detachTimeout": 1000, "pollTimeout": 40}}]})");
    // The program runs in the background; the shell polls the daemon every 0.02 s until its state
    // mentions DNLOAD, then sends the signal. wait returns the program's exit status.
    const Result run = RunShell(std::string(VOXA_UPGRADE_EXE) + " upgrade " + kDesk + " " +
                                Quote(DemoPackage("desk-firmware-3.21.ppu")) + " --yes --json </dev/null 2>" +
                                Quote((Scratch() / "stderr.txt").string()) + " & pid=$!; " +
                                // the signal once the first block has reached the terminal
                                "until " + daemon_->CtlCommandLine({"state", "desk"}) +
                                " | grep -q DNLOAD; do sleep 0.02; done; kill -" + signalName +
                                " $pid; wait $pid");
    // Exit 1 although the transfer finished, and firmware 3.21 shows it did finish.
    EXPECT_EQ(run.exitCode, 1) << signalName << ": " << run.out;
    // Standard error must tell the user the transfer must finish.
    EXPECT_NE(ReadFile(Scratch() / "stderr.txt").find("must finish"), std::string::npos) << signalName;
    const Json json(run.out);
    ASSERT_TRUE(json.Valid()) << run.out;
    EXPECT_EQ(Json::Flag(json.Root(), "interrupted"), 1);
    EXPECT_EQ(StateText("desk", "firmware"), "3.21") << signalName;
  }
}

// Ctrl-C where nothing can be left half written: while the terminal asks for
// its PIN (it stays as it was), and while the program waits for a terminal
// that has left, which it says (the wait ends at once with a failure). The
// signal comes once the program has shown the moment (bounded).
TEST_F(CliEndToEnd, AnInterruptBeforeTheTerminalAcceptsOrWhileItIsAwayStopsAtOnce) {
  struct Case {
    const char* name;
    const char* detachAnswers;
    const char* dfu;      // more fields of the terminal's DFU side
    const char* faults;
    const char* shown;    // on standard error, before the signal
    std::vector<std::string> simCommand;  // given to the simulator between that and the signal
    std::uint32_t statusCode;
    const char* said;
    const char* footprint;  // firmware/mode afterwards
  };
  // Cases: stopping while the terminal asks for its PIN, while waiting for a loader that never
  // appears, and after an unplug during the slow restart.
  const Case cases[] = {
      {"PIN dialogue", R"(["6941", "6941", "6941", "6941", "6941", "6941", "6941", "6941", "6941", "6941",
        "6941", "6941", "6941", "6941", "6941", "6941", "6941", "6941", "6941", "6941", "9000"])",
       "", "{}", "PIN:", {}, 22, "stopped before the terminal accepted", "3.20/application"},
      {"loader that never appears", R"(["9000"])", "", R"({"neverReturns": true})", "appear in its loader", {},
       17, "stopped waiting for the terminal", "3.20/absent"},
      // It restarts slowly after the download; pulled out meanwhile, it never comes back.
      {"terminal that never returns", R"(["9000"])", R"(, "attributes": "0x03", "reenumerationDelay": 3000)", "{}",
       "come back", {"unplug", "desk"}, 17, "stopped waiting for the terminal", "3.21/absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(std::string(R"({"terminals": [{"name": "desk", "serial": "0123456789ABCDEF", "attach": "driver",
      "productId": "0x1300", "firmware": "3.20", "loader": "1.05", "brand": "NOVTM", "model": 530, "build": 1042,
      "detachAnswers": )") + c.detachAnswers + R"(, "faults": )" + c.faults + R"(,
      "dfu": {"transferSize": 1024, "detachTimeout": 1000, "pollTimeout": 10)" + c.dfu + "}}]}");
    const std::string err = (Scratch() / "stderr.txt").string();
    // Empty for the first two cases; in the third, the terminal is unplugged after the prompt and
    // before the signal.
    const std::string simCommand = c.simCommand.empty() ? "" : daemon_->CtlCommandLine(c.simCommand) + " >/dev/null; ";
    // The wait for the shown text is bounded: 1500 rounds of 0.02 s is 30 s, after which the
    // signal is sent anyway.
    const Result run = RunShell(std::string(VOXA_UPGRADE_EXE) + " upgrade " + kDesk + " " +
                                Quote(DemoPackage("desk-firmware-3.21.ppu")) + " --yes --json </dev/null 2>" +
                                Quote(err) + " & pid=$!; i=0; until grep -q " + Quote(c.shown) + " " + Quote(err) +
                                " || [ $i -ge 1500 ]; do sleep 0.02; i=$((i+1)); done; " +
                                simCommand + "kill -INT $pid; wait $pid");
    const std::string said = ReadFile(err);
    EXPECT_EQ(run.exitCode, 1) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    const Json json(run.out);
    ASSERT_TRUE(json.Valid()) << run.out;
    // The JSON must mark the run as interrupted.
    EXPECT_EQ(Json::Field(json.Root(), "interrupted")->u.boolean, 1);
    const std::vector<const json_value*> entries = Json::Items(json.Root(), "entries");
    ASSERT_EQ(entries.size(), 1u);
    const json_value* status = Json::Field(entries[0], "statusCode");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->u.integer, c.statusCode);
    // The entry text must begin with the prefix, since find has to return 0.
    EXPECT_EQ(Json::Text(entries[0], "text").find("stopped on request: "), 0u) << Json::Text(entries[0], "text");
    // Firmware and mode afterwards, compared as "firmware/mode", for example 3.20/application when
    // the PIN dialogue was stopped.
    EXPECT_EQ(StateText("desk", "firmware") + "/" + StateText("desk", "mode"), c.footprint);
  }
}

TEST_F(CliEndToEnd, WrongUsageExitsWith2AndAnUnconfirmedUpgradeSendsNothing) {
  // Missing or unknown arguments exit 2, while --help exits 0 and --version prints the program
  // name.
  EXPECT_EQ(Upgrade("").exitCode, 2);
  EXPECT_EQ(Upgrade("upgrade").exitCode, 2);
  EXPECT_EQ(Upgrade("list --bogus").exitCode, 2);
  EXPECT_EQ(Upgrade("upgrade --help").exitCode, 0);
  EXPECT_NE(Upgrade("--version").out.find("voxa-upgrade "), std::string::npos);
  const std::string before = Footprint("desk");
  const Result declined = RunShell("echo n | " + std::string(VOXA_UPGRADE_EXE) + " upgrade " + kDesk + " " +
                                   Quote(DemoPackage("desk-firmware-3.21.ppu")) + " 2>/dev/null");
  // Answering n exits 1, and the unchanged footprint shows that nothing was sent.
  EXPECT_EQ(declined.exitCode, 1);
  EXPECT_EQ(Footprint("desk"), before);
}

}  // namespace
