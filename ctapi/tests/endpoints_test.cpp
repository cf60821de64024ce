// The simulator's CT-API endpoints as the daemon starts them: COM ports
// published in a directory, a network terminal that cannot listen left out
// while the others serve.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "exchange.h"
#include "sim/transport/ctapi_endpoints.h"

namespace {

using ctapi_test::Exchange;

// Answers any command with mark, 90 00, so an answer shows which endpoint served it.
sim::transport::CommandHandler Answering(std::uint8_t mark) {
  return [mark](const std::vector<std::uint8_t>&) { return std::vector<std::uint8_t>{mark, 0x90, 0x00}; };
}

TEST(CtApiEndpoints, PublishesComPortsAndReportsWhatCannotStart) {
  std::string root = (std::filesystem::temp_directory_path() / "ctapi-endpoints-XXXXXX").string();
  ASSERT_NE(::mkdtemp(root.data()), nullptr);
  const std::string comDir = root + "/com";
  // The first two endpoints carry a COM number and no address; the third carries only an address,
  // one the simulator is expected to fail to listen on.
  std::vector<sim::transport::CtApiEndpoint> endpoints{
      {"left", 3, {}, Answering('3')},
      {"right", 7, {}, Answering('7')},
      {"abroad", 0, "192.0.2.1", Answering('N')},  // not a loopback address
  };
  std::vector<std::string> notes;
  std::string error;
  {
    auto started = sim::transport::CtApiEndpoints::Start(endpoints, comDir, 0, &notes, &error);
    ASSERT_NE(started, nullptr) << error;
    // Start still succeeds with one note per endpoint; the third note reports the endpoint that
    // could not start.
    ASSERT_EQ(notes.size(), 3u);
    // rfind with position 0 returns 0 only when the note begins with that text.
    EXPECT_EQ(notes[2].rfind("abroad: CT-API over TCP not available", 0), 0u) << notes[2];

    ::setenv("VOXA_COM_DIR", comDir.c_str(), 1);
    for (std::uint16_t port : {std::uint16_t{3}, std::uint16_t{7}}) {
      ASSERT_EQ(CT_init(port, port), CT_OK);
      auto got = Exchange(port, {0x20, 0x13, 0x00, 0x46, 0x00});
      // '0' + port gives '3' and '7', the marks of the handlers behind COM3 and COM7.
      EXPECT_EQ(got.answer, (std::vector<std::uint8_t>{static_cast<std::uint8_t>('0' + port), 0x90, 0x00}));
      EXPECT_EQ(CT_close(port), CT_OK);
    }
    ::unsetenv("VOXA_COM_DIR");
  }
  // started is destroyed at the closing brace, and its COM links are removed with it.
  EXPECT_TRUE(std::filesystem::is_empty(comDir)) << "the links go with the endpoints";
  std::filesystem::remove_all(root);

  // A COM directory that cannot be made stops the start.
  EXPECT_EQ(sim::transport::CtApiEndpoints::Start(endpoints, "/proc/voxa-com", 0, &notes, &error), nullptr);
  // A null result comes with its reason written to error.
  EXPECT_FALSE(error.empty());
}

TEST(CtApiEndpoints, TerminalCredentialsFollowTheSettings) {
  ::unsetenv("VOXA_CTAPI_TCP_USER");
  ::setenv("VOXA_CTAPI_TCP_PASSWORD", "", 1);
  // With the user unset and the password set but empty, both names come out as the defaults, so an
  // empty setting counts as unset.
  auto factory = sim::transport::TerminalCredentialsFromEnvironment();
  EXPECT_EQ(factory.user, "voxa");
  EXPECT_EQ(factory.password, "swzski");
  ::setenv("VOXA_CTAPI_TCP_USER", "service", 1);
  ::setenv("VOXA_CTAPI_TCP_PASSWORD", "other", 1);
  auto set = sim::transport::TerminalCredentialsFromEnvironment();
  EXPECT_EQ(set.user, "service");
  EXPECT_EQ(set.password, "other");
  ::unsetenv("VOXA_CTAPI_TCP_USER");
  ::unsetenv("VOXA_CTAPI_TCP_PASSWORD");
}

}  // namespace
