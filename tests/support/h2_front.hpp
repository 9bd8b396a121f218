// An HTTP/2 front for a TestServer: a real nginx on 127.0.0.1 that speaks HTTP/2 over TLS (with a
// certificate of the test CA) and passes every request on to the test server, streaming. The test
// server's scripted faults then reach the client as faults of one HTTP/2 stream: a cut body becomes
// a reset stream while the connection and its other streams go on.
//
//   testsupport::TestServer server;
//   testsupport::H2Front front(server);                 // skips the test when nginx is missing
//   net::Client http(net::ClientOptions{.multiplex = true});
//   http.fetch({.url = front.url("/file.bin")}, {}, 1 << 20);
//   EXPECT_EQ(front.connections(), 1u);                 // client connections the front accepted
//
// POSIX only (the Windows tests have no nginx).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "test_server.hpp"
#include "test_support.hpp"

namespace launcher::testsupport {

class H2Front {
 public:
  explicit H2Front(const TestServer& backend);
  ~H2Front();
  H2Front(const H2Front&) = delete;
  H2Front& operator=(const H2Front&) = delete;

  // Whether nginx runs; when not, why (the test should skip with that reason).
  bool running() const { return pid_ > 0; }
  const std::string& why_not() const { return why_not_; }

  std::string url(std::string_view path = "/") const;
  // Distinct client connections that carried a request so far, from the front's access log.
  std::size_t connections() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string why_not_;
};

}  // namespace launcher::testsupport
