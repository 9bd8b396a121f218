#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "net/http.hpp"
#include "support/test_server.hpp"

namespace launcher::net {
namespace {

using testsupport::Reply;
using testsupport::TestServer;
using namespace std::chrono_literals;

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override { set_development_ca_file(server.ca_file()); }
  void TearDown() override { set_development_ca_file(""); }

  TestServer server;
  Client http;
};

TEST_F(HttpTest, GetReturnsStatusHeadersAndBody) {
  server.serve("/doc", Reply::json(R"({"a":1})"));
  auto res = http.fetch({.url = server.url("/doc")}, {}, 1024);
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"a":1})");
  EXPECT_EQ(res->header("Content-Type"), "application/json");
  EXPECT_EQ(res->effective_url, server.url("/doc"));
  auto seen = server.requests("/doc");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("user-agent").value_or("").rfind("launcher/", 0), 0u);
}

}  // namespace
}  // namespace launcher::net
