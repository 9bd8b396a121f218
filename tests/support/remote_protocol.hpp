// The messages between a Windows test process and test-server-host, the Linux program that runs
// its HTTPS test servers (see server_host.cpp and test_server_remote.cpp).
//
// A message is a frame: four bytes of length (big-endian), then a CBOR document, which carries
// bodies as they are, bytes and all. The test process sends commands {"id": n, "op": ...} and gets
// {"id": n, "result": ...} or {"id": n, "error": "..."}; the host asks the test process to run a
// handler or a streamed body with {"call": k, ...}, answered by the commands "answer" and "end".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "test_server.hpp"

namespace launcher::testsupport::remote {

using nlohmann::json;

// The variable that gives the host's loopback port to the programs it starts.
inline constexpr const char* kPortVariable = "LAUNCHER_TEST_SERVER_PORT";

// Everything of a reply but its body_stream, which the caller writes as "stream".
json reply_to_json(const Reply& reply);
Reply reply_from_json(const json& j);
json request_to_json(const RecordedRequest& request);
RecordedRequest request_from_json(const json& j);

// The frame that carries `message`.
std::string frame(const json& message);

// Collects received bytes and takes whole frames out of them.
class FrameReader {
 public:
  void add(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole frame, or nothing until more bytes arrive. Throws on a malformed frame.
  std::optional<json> next();

 private:
  std::string buffer_;
};

}  // namespace launcher::testsupport::remote
