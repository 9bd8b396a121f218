// An HTTPS server on 127.0.0.1 for tests: real TLS with a test-made CA, scripted answers per path,
// real faults (delays, stalls, cut connections), automatic byte ranges and gzip, and a record of
// every request it got.
//
//   testsupport::TestServer server;                       // listens on a free port until destroyed
//   net::set_development_ca_file(server.ca_file());       // let the client trust the test CA
//
//   server.serve("/file.bin", Reply::ok(data));           // 200 with the body; Range gives 206/416
//   server.serve("/slow", {.body = data, .stall_after = 1000});     // 1000 bytes, then silence
//   server.serve("/cut", {.body = data, .cut_after = 4096});        // 4096 bytes, then TCP close
//   server.serve("/moved", Reply::redirect(server.url("/file.bin")));
//   server.serve_sequence("/flaky", {Reply::status(503), Reply::ok(data)});  // 503, then 200 (repeats last)
//   server.handle("/api", [](const RecordedRequest& r) { return Reply::ok(r.body); });
//   server.serve("/events", {.headers = {{"Content-Type", "text/event-stream"}},
//                            .body_stream = [](BodyWriter& w) {
//                              w.write("data: one\n\n") && w.wait(100ms) && w.write("data: two\n\n");
//                            }});
//
//   net::Client http;
//   auto res = http.fetch({.url = server.url("/file.bin")}, {}, 1 << 20);
//
//   auto seen = server.requests("/file.bin");              // method, path, headers, body of each
//   EXPECT_EQ(seen.at(0).header("range"), "bytes=10-");
//   EXPECT_LE(server.max_concurrent(), 4);                 // most requests in flight at once
//
// In the Windows build the server runs in test-server-host, the Linux program ctest starts the
// Windows tests through, and url() names it "localhost" (WinHTTP under wine matches no IP address
// in a certificate); handlers and streamed bodies still run in the test process.
//
// Each connection runs on its own thread, so handlers may block, but they must return: the
// destructor waits for them. Requests are recorded before they are answered. Connections are kept
// alive between requests. Destroying the server closes every connection, stalled ones included.
// Include it as "support/test_server.hpp" and link launcher::testsupport.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_support.hpp"
#include "test_tls.hpp"

namespace launcher::testsupport {

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string target;  // as sent, with the query
  std::string path;    // target without the query
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // The first header with that (case-insensitive) name.
  std::optional<std::string> header(std::string_view name) const;
};

// Writes a streamed body piece by piece (see Reply::body_stream).
class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  // Sends one piece at once; false when the client went away or the server is stopping.
  virtual bool write(std::string_view piece) = 0;
  // Waits, returning false early when the server is stopping.
  virtual bool wait(std::chrono::milliseconds d) = 0;
};

// One scripted answer.
struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added unless given
  std::string body;

  // With a 200 answer, a Range request gets 206 and the asked part, or 416 when unsatisfiable.
  // false answers 200 with the whole body, as servers without range support do.
  bool ranges = true;
  // Compress the body with gzip when the request accepts it (never for a range answer).
  bool gzip = false;
  // Send the body without Content-Length, in chunked encoding.
  bool chunked = false;
  // Close the connection after this answer.
  bool close = false;

  std::chrono::milliseconds delay{0};  // wait before sending the headers
  // After the headers and this many body bytes, hold the connection silent until release_stalls()
  // or the server stops; after a release the rest of the body follows.
  std::optional<std::size_t> stall_after;
  // After the headers and this many body bytes, close the TCP connection (no TLS close).
  std::optional<std::size_t> cut_after;
  // Send the body in pieces of chunk_size bytes with this pause between them (a slow body).
  std::chrono::milliseconds chunk_delay{0};
  std::size_t chunk_size = 256 * 1024;
  // A body produced while it is sent (an event stream, say), instead of `body`: chunked unless the
  // headers give a Content-Length. The function must return once write() or wait() gives false.
  std::function<void(BodyWriter&)> body_stream;

  static Reply ok(std::string body, std::string content_type = "application/octet-stream");
  static Reply json(std::string body);
  static Reply status_only(int status, std::string body = {});
  static Reply redirect(std::string location, int status = 302);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class TestServer {
 public:
  TestServer();                                // certificate from TestCA::shared()
  explicit TestServer(const TestCA& ca);       // certificate from another CA
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const;
  // "https://127.0.0.1:<port>" followed by path (which should start with "/"); "localhost" in the
  // Windows build.
  std::string url(std::string_view path = "/") const;
  // The same with the host name "localhost".
  std::string localhost_url(std::string_view path = "/") const;
  // The PEM file of the CA that issued this server's certificate.
  std::string ca_file() const;

  // Scripting, by exact path (without the query). A later call for a path replaces the earlier one.
  void serve(std::string path, Reply reply);
  void serve_sequence(std::string path, std::vector<Reply> replies);  // the last one repeats
  void handle(std::string path, Handler handler);
  // For paths without a script; unset, they get 404 "404 page not found".
  void fallback(Handler handler);

  // Lets stalled answers send the rest of their body.
  void release_stalls();

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view path) const;
  std::size_t request_count(std::string_view path) const;
  void clear_requests();
  // Waits until at least n requests for path arrived (answered or not); false after the time-out.
  bool wait_for_requests(std::string_view path, std::size_t n, std::chrono::milliseconds timeout) const;
  // The most requests that were being answered at the same time, and how many are now.
  int max_concurrent() const;
  int in_flight() const;
  // TCP connections accepted so far (shows whether a client reused its connections).
  int connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace launcher::testsupport
