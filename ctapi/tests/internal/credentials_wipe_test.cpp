// The terminal's TCP names leave no copy behind in a parameter record that
// is moved from or assigned over. The record is internal to the library, so
// this test is built from its sources.
#include <gtest/gtest.h>

#include <string_view>

#include "tcp_link.h"

namespace {

using ctapi::TcpParams;

TcpParams Params(const char* user, const char* password) {
  TcpParams params;
  params.address = "127.0.0.1";
  params.port = 9700;
  params.user = user;
  params.password = password;
  return params;
}

// The bytes of a string's whole buffer, past its end as well.
std::string_view Buffer(const std::string& text) { return {text.data(), text.capacity()}; }

TEST(TcpCredentialsTest, MovedFromAndOverwrittenRecordsHoldNoName) {
  struct Case {
    const char* what;
    const char* user;
    const char* password;
  };
  // Short names live inside the string object itself; long ones on the heap.
  for (const Case& c : {Case{"short names", "voxa", "swzski"},
                        Case{"long names", "a-user-of-twenty-ch", "a-password-of-twenty"}}) {
    SCOPED_TRACE(c.what);
    TcpParams source = Params(c.user, c.password);
    TcpParams moved(std::move(source));
    EXPECT_EQ(moved.user, c.user);
    EXPECT_EQ(moved.password, c.password);
    EXPECT_EQ(Buffer(source.user).find(std::string_view(c.user).substr(1)), std::string_view::npos);
    EXPECT_EQ(Buffer(source.password).find(std::string_view(c.password).substr(1)), std::string_view::npos);

    TcpParams assigned = Params("x", "y");
    assigned = std::move(moved);
    EXPECT_EQ(assigned.password, c.password);
    EXPECT_EQ(Buffer(moved.password).find(std::string_view(c.password).substr(1)), std::string_view::npos);

    // Assigning shorter names over longer ones leaves none of the old ones.
    assigned = Params("u", "p");
    EXPECT_EQ(Buffer(assigned.password).find(std::string_view(c.password).substr(2)), std::string_view::npos);
  }
}

}  // namespace
