// CTVOX32 over TCP (terminal number 0x4600), against the simulator's listener.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

#include "exchange.h"
#include "sim/transport/tcp_terminal_server.h"

namespace {

using ctapi_test::EchoWithOk;
using ctapi_test::Exchange;
using sim::transport::TcpTerminalServer;

// Block writes 0x46 into the high byte of the CTN field, so registered blocks belong to this
// terminal number.
constexpr std::uint16_t kNetwork = 0x4600;
const std::vector<std::uint8_t> kGetStatus{0x20, 0x13, 0x00, 0x46, 0x00};

// The block starts zero-filled, so address and names end in NUL as long as they are shorter than
// their fields. The port goes low byte first: 9700 becomes 0xE4, 0x25.
std::array<std::uint8_t, CT_TCP_PARAMS_SIZE> Block(const std::string& address, std::uint16_t port,
                                                    const char* user = "voxa", const char* password = "swzski") {
  std::array<std::uint8_t, CT_TCP_PARAMS_SIZE> block{};
  block[CT_TCP_PARAMS_OFFSET_CTN] = 0x00;
  block[CT_TCP_PARAMS_OFFSET_CTN + 1] = 0x46;
  std::memcpy(block.data() + CT_TCP_PARAMS_OFFSET_ADDRESS, address.c_str(), address.size());
  block[CT_TCP_PARAMS_OFFSET_PORT] = static_cast<std::uint8_t>(port & 0xFF);
  block[CT_TCP_PARAMS_OFFSET_PORT + 1] = static_cast<std::uint8_t>(port >> 8);
  std::memcpy(block.data() + CT_TCP_PARAMS_OFFSET_NAME1, user, std::strlen(user));
  std::memcpy(block.data() + CT_TCP_PARAMS_OFFSET_NAME2, password, std::strlen(password));
  return block;
}

class TcpTest : public ::testing::Test {
 protected:
  // Each test sets the answer deadline variable and TearDown removes it again, so the setting
  // never outlives a test.
  void SetUp() override { ::setenv("VOXA_CTAPI_TIMEOUT_MS", "300", 1); }
  void TearDown() override { ::unsetenv("VOXA_CTAPI_TIMEOUT_MS"); }

  // Port 0 has the system choose a free port, which Register reads back through Port(). The server
  // accepts only the name pair that Block uses by default.
  std::unique_ptr<TcpTerminalServer> Serve(sim::transport::CommandHandler handler,
                                           const std::string& address = "127.0.0.1") {
    std::string error;
    auto server = TcpTerminalServer::Create(address, 0, {"voxa", "swzski"}, std::move(handler), &error);
    EXPECT_NE(server, nullptr) << error;
    return server;
  }

  // A registration replaces whatever block was registered for kNetwork before;
  // TheAddressRegisteredLastIsReached relies on this.
  void Register(const TcpTerminalServer& server) {
    auto block = Block(server.Address(), server.Port());
    ASSERT_EQ(CT_set_tcp_parms(kNetwork, block.data()), CT_OK);
  }
};

TEST_F(TcpTest, InitDataCloseCarriesCommandAndAnswer) {
  auto server = Serve(EchoWithOk);
  Register(*server);
  ASSERT_EQ(CT_init(kNetwork, kNetwork), CT_OK);
  auto got = Exchange(kNetwork, kGetStatus);
  EXPECT_EQ(got.result, CT_OK);
  EXPECT_EQ(got.answer, EchoWithOk(kGetStatus));
  EXPECT_EQ(got.dad, 2);
  EXPECT_EQ(got.sad, 1);
  EXPECT_EQ(CT_close(kNetwork), CT_OK);
  // Each operation opens the terminal anew.
  ASSERT_EQ(CT_init(kNetwork, kNetwork), CT_OK);
  EXPECT_EQ(Exchange(kNetwork, kGetStatus).result, CT_OK);
  EXPECT_EQ(CT_close(kNetwork), CT_OK);
}

TEST_F(TcpTest, WrongCredentialsAreRefused) {
  std::atomic<int> commands{0};
  auto server = Serve([&commands](const std::vector<std::uint8_t>& command) {
    ++commands;
    return EchoWithOk(command);
  });
  // Each pair differs from the accepted one by one letter, by letter case, by being empty or by
  // swapped order, so both names must match exactly.
  const std::pair<const char*, const char*> wrong[] = {
      {"voxa", "swzsk"}, {"voxa", "swzskii"}, {"Voxa", "swzski"}, {"", ""}, {"swzski", "voxa"}};
  for (auto [user, password] : wrong) {
    SCOPED_TRACE(std::string(user) + "/" + password);
    auto block = Block(server->Address(), server->Port(), user, password);
    ASSERT_EQ(CT_set_tcp_parms(kNetwork, block.data()), CT_OK);
    EXPECT_EQ(CT_init(kNetwork, kNetwork), CT_ERR_CT);
    EXPECT_EQ(Exchange(kNetwork, kGetStatus).result, CT_ERR_INVALID) << "refused means not open";
  }
  // The handler never ran, so a refused login forwards no command to the terminal side.
  EXPECT_EQ(commands, 0);
  // Registering the right names afterwards shows that the refusals left nothing behind that blocks
  // a later login.
  Register(*server);
  EXPECT_EQ(CT_init(kNetwork, kNetwork), CT_OK);
  EXPECT_EQ(CT_close(kNetwork), CT_OK);
}

TEST_F(TcpTest, TheAddressRegisteredLastIsReached) {
  auto first = Serve([](const std::vector<std::uint8_t>&) { return std::vector<std::uint8_t>{'A', 0x90, 0x00}; });
  // The second server listens on another loopback address, so the two registrations differ in
  // address as well as port; answer 'B' shows the later one replaced the earlier.
  auto second = Serve([](const std::vector<std::uint8_t>&) { return std::vector<std::uint8_t>{'B', 0x90, 0x00}; },
                      "127.0.0.2");
  Register(*first);
  Register(*second);
  ASSERT_EQ(CT_init(kNetwork, kNetwork), CT_OK);
  EXPECT_EQ(Exchange(kNetwork, kGetStatus).answer, (std::vector<std::uint8_t>{'B', 0x90, 0x00}));
  EXPECT_EQ(CT_close(kNetwork), CT_OK);
}

TEST_F(TcpTest, UnreadableBlockUnregistersTheOldAddress) {
  auto server = Serve(EchoWithOk);
  Register(*server);
  auto block = Block(server->Address(), server->Port());
  // Filling 22 bytes of the address field with '1' leaves no terminating NUL. The failed
  // registration also drops the previous one, so CT_init fails instead of reaching the server.
  std::memset(block.data() + CT_TCP_PARAMS_OFFSET_ADDRESS, '1', 22);  // no NUL in the field
  EXPECT_EQ(CT_set_tcp_parms(kNetwork, block.data()), CT_ERR_INVALID);
  EXPECT_EQ(CT_init(kNetwork, kNetwork), CT_ERR_INVALID);
  EXPECT_EQ(CT_set_tcp_parms(kNetwork, nullptr), CT_ERR_INVALID);
}

TEST_F(TcpTest, NobodyListeningIsATransmissionError) {
  // A port that is bound but not listening: nobody else can take it meanwhile.
  int bound = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(bound, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof local;
  // Binding to port 0 and reading the port back gives a port with no listener that no other socket
  // can take while the test runs; a connection there is refused and must surface as CT_ERR_TRANS.
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&local), &size), 0);
  auto block = Block("127.0.0.1", ntohs(local.sin_port));
  ASSERT_EQ(CT_set_tcp_parms(kNetwork, block.data()), CT_OK);
  EXPECT_EQ(CT_init(kNetwork, kNetwork), CT_ERR_TRANS);
  ::close(bound);
}

TEST_F(TcpTest, OversizedAnswerIsRefusedWithoutOverflowAndTheConnectionStaysInStep) {
  auto server = Serve([](const std::vector<std::uint8_t>& command) {
    // Only kGetStatus, whose fourth byte is 0x46, gets 259 bytes, one more than the 258-byte
    // buffer given to Exchange; every other command is echoed.
    if (command[3] == 0x46) return std::vector<std::uint8_t>(259, 0x41);
    return EchoWithOk(command);
  });
  Register(*server);
  ASSERT_EQ(CT_init(kNetwork, kNetwork), CT_OK);
  auto big = Exchange(kNetwork, kGetStatus, 258);
  EXPECT_EQ(big.result, CT_ERR_MEMORY);
  // lenr 0 and an intact guard show nothing of the oversized answer was written. The descriptor
  // exchange that follows gets its own echo, so the surplus bytes were read off the connection.
  EXPECT_EQ(big.lenr, 0);
  EXPECT_TRUE(big.guardIntact);
  const std::vector<std::uint8_t> descriptor{0x20, 0x71, 0x00, 0x02, 0x00};
  EXPECT_EQ(Exchange(kNetwork, descriptor).answer, EchoWithOk(descriptor));
  EXPECT_EQ(CT_close(kNetwork), CT_OK);
}

TEST_F(TcpTest, SilentOrBrokenAnswersEndTheConnection) {
  // In each case the server either sends nothing or alters the framed answer after the handler
  // returns, and every case must end the exchange with CT_ERR_TRANS.
  const ctapi_test::AnswerFault cases[] = {
      {"silent", true, nullptr},
      {"wrong message type", false, [](std::vector<std::uint8_t>& m) { m[0] = 0x07; }},
      {"length below the addresses", false, [](std::vector<std::uint8_t>& m) { m.resize(4); m[1] = 0; m[2] = 1; }},
      {"cut short", false, [](std::vector<std::uint8_t>& m) { m.pop_back(); }},
      {"addresses not swapped", false, [](std::vector<std::uint8_t>& m) { std::swap(m[3], m[4]); }},
  };
  std::atomic<bool> silent{false};
  auto server = Serve([&silent](const std::vector<std::uint8_t>& command) {
    return silent ? std::vector<std::uint8_t>{} : EchoWithOk(command);
  });
  Register(*server);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    silent = c.silent;
    server->SetFrameTamper(c.tamper);
    ASSERT_EQ(CT_init(kNetwork, kNetwork), CT_OK);
    auto got = Exchange(kNetwork, kGetStatus);
    EXPECT_EQ(got.result, CT_ERR_TRANS);
    EXPECT_TRUE(got.guardIntact);
    // Silence and tampering are switched off before the reconnect, so the fresh connection in the
    // same round gets an untouched echo.
    silent = false;
    server->SetFrameTamper(nullptr);
    EXPECT_EQ(CT_close(kNetwork), CT_OK);
    // A fresh connection works again.
    ASSERT_EQ(CT_init(kNetwork, kNetwork), CT_OK);
    EXPECT_EQ(Exchange(kNetwork, kGetStatus).answer, EchoWithOk(kGetStatus));
    EXPECT_EQ(CT_close(kNetwork), CT_OK);
  }
}

}  // namespace
