// voxa-sim over loopback TCP (`--listen-tcp`, the client bus form
// `sim:tcp:127.0.0.1:PORT`): the same bus as on its Unix socket, and nothing
// but loopback addresses, on either side.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/devices/driver_contract.h"
#include "platform/devices/sim_client_bus.h"
#include "platform/devices/sim_client_wire.h"
#include "sim/testing/sim_process.h"
#include "sim_test_support.h"

namespace {

// One terminal on the vendor driver only: nothing that binds a fixed port.
constexpr char kScenario[] = R"({"terminals": [{"name": "desk", "serial": "0123456789ABCDEF", "attach": "driver",
  "productId": "0x1300", "firmware": "3.20", "loader": "1.05", "model": 530}]})";

// Writes kScenario into the given folder and returns the file's path.
std::string WriteScenario(const simtest::PrivateDir& dir) {
  const std::string path = dir.path() + "/scenario.json";
  std::ofstream(path) << kScenario;
  return path;
}

TEST(SimEndpointTest, OnlyLoopbackAddressesWithAPortAreAccepted) {
  struct Case {
    const char* text;
    // Lets port 0 through, which asks for any free port when listening.
    bool anyPort;
    const char* described;  // null: refused
  };
  const Case cases[] = {
      {"127.0.0.1:9000", false, "127.0.0.1:9000"},
      {"127.1.2.3:1", false, "127.1.2.3:1"},
      {"[::1]:65535", false, "[::1]:65535"},
      {"127.0.0.1:0", true, "127.0.0.1:0"},
      {"127.0.0.1:0", false, nullptr},
      {"0.0.0.0:9000", true, nullptr},
      {"192.168.1.10:9000", true, nullptr},
      {"128.0.0.1:9000", true, nullptr},
      {"[::]:9000", true, nullptr},
      {"[::ffff:127.0.0.1]:9000", true, nullptr},
      {"localhost:9000", true, nullptr},
      {"127.0.0.1", true, nullptr},
      {"127.0.0.1:", true, nullptr},
      {"127.0.0.1:65536", true, nullptr},
      {"127.0.0.1:90x", true, nullptr},
      {"127.0.0.1:-1", true, nullptr},
      {"", true, nullptr},
  };
  for (const Case& c : cases) {
    platform::simwire::LoopbackEndpoint endpoint;
    std::string error;
    const bool accepted = platform::simwire::ParseLoopbackEndpoint(c.text, c.anyPort, &endpoint, &error);
    EXPECT_EQ(accepted, c.described != nullptr) << c.text << ": " << error;
    // Each accepted text must come back unchanged from DescribeEndpoint.
    if (accepted && c.described != nullptr) {
      EXPECT_EQ(platform::simwire::DescribeEndpoint(endpoint), c.described);
    } else if (!accepted) {
      // Every refusal must carry a message.
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

TEST(SimTcpDaemonTest, ServesTheSameBusAsItsUnixSocket) {
  simtest::PrivateDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string socket = dir.path() + "/sim.sock";
  simtest::SimProcess daemon(VOXA_SIM_EXE,
                             {"--scenario", WriteScenario(dir), "--socket", socket, "--listen-tcp", "127.0.0.1:0"});
  ASSERT_TRUE(daemon.Started());
  const std::string tcpLine = daemon.ReadLine();
  // The announced endpoint comes as the first line, before "ready".
  ASSERT_EQ(tcpLine.rfind("tcp 127.0.0.1:", 0), 0u) << tcpLine;
  ASSERT_EQ(daemon.ReadLine(), "ready\n");
  const std::string endpoint = tcpLine.substr(4, tcpLine.size() - 5);

  auto overTcp = platform::CreateSimClientBusTcp(endpoint);
  auto overSocket = platform::CreateSimClientBus(socket);
  ASSERT_TRUE(overTcp);
  ASSERT_TRUE(overSocket);
  std::vector<platform::InterfaceInfo> tcpList, socketList;
  ASSERT_EQ(overTcp->ListInterfaces(VOXA_GUID_VENDOR_DRIVER, tcpList), std::error_code());
  ASSERT_EQ(overSocket->ListInterfaces(VOXA_GUID_VENDOR_DRIVER, socketList), std::error_code());
  ASSERT_EQ(tcpList.size(), 1u);
  ASSERT_EQ(socketList.size(), 1u);
  EXPECT_EQ(tcpList[0].path, socketList[0].path);
  EXPECT_EQ(tcpList[0].hardwareId, socketList[0].hardwareId);

  // One terminal behind both: opened over TCP, it is taken for the other client.
  platform::DeviceHandle handle = platform::kInvalidDevice;
  ASSERT_EQ(overTcp->Open(tcpList[0].path, handle), std::error_code());
  platform::DeviceHandle blocked = platform::kInvalidDevice;
  // Exclusivity spans transports: the handle taken over TCP makes the socket client's Open fail
  // with the same code as a second open on the in-process bus.
  EXPECT_EQ(overSocket->Open(socketList[0].path, blocked), platform::SystemError(32u));
  std::uint8_t state = 0xFF;
  std::uint32_t returned = 0;
  ASSERT_EQ(overTcp->IoControl(handle, IOCTL_DFU_GETSTATE, nullptr, 0, &state, 1, returned), std::error_code());
  EXPECT_EQ(returned, 1u);
  EXPECT_EQ(state, 0u);  // appIDLE
  overTcp->Close(handle);
  // Both connections are dropped before the daemon is stopped.
  overTcp.reset();
  overSocket.reset();
  // Stop yields the exit code only for a normal exit, so 0 means the daemon ended on its own
  // rather than dying from the signal.
  EXPECT_EQ(daemon.Stop(), 0);
}

TEST(SimTcpDaemonTest, RefusesAnAddressOtherThanLoopback) {
  simtest::PrivateDir dir;
  const std::string scenario = WriteScenario(dir);
  // Covers a wildcard, a private network, a host name and a missing port.
  for (const char* address : {"0.0.0.0:0", "192.168.1.10:9000", "localhost:9000", "127.0.0.1"}) {
    const std::string command =
        std::string(VOXA_SIM_EXE) + " --scenario " + scenario + " --listen-tcp '" + address + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << address;
    // Status 2 marks a refused command line, as for a malformed scenario.
    EXPECT_EQ(WEXITSTATUS(status), 2) << address << ": " << output;
    EXPECT_NE(output.find("--listen-tcp"), std::string::npos) << output;
    EXPECT_NE(output.find("loopback"), std::string::npos) << output;
    // The daemon must refuse before it ever reports ready.
    EXPECT_EQ(output.find("ready"), std::string::npos) << output;
  }
}

TEST(SimTcpDaemonTest, ClientBusRefusesWhatIsNotLoopbackOrNotListening) {
  // The client applies the same loopback rule before connecting.
  EXPECT_FALSE(platform::CreateSimClientBusTcp("10.0.0.1:9000"));
  // Port 0 is accepted only for listening, never as an address to connect to.
  EXPECT_FALSE(platform::CreateSimClientBusTcp("127.0.0.1:0"));
  EXPECT_FALSE(platform::CreateSimClientBusTcp("127.0.0.1:1"));  // nothing listens there
}

}  // namespace
