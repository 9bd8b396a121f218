#include "remote_protocol.hpp"

#include <stdexcept>

namespace launcher::testsupport::remote {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

json headers_to_json(const Headers& headers) {
  json out = json::array();
  for (const auto& [k, v] : headers) out.push_back({k, v});
  return out;
}

Headers headers_from_json(const json& j) {
  Headers out;
  for (const auto& h : j) out.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
  return out;
}

}  // namespace

json reply_to_json(const Reply& r) {
  json j = {{"status", r.status},
            {"headers", headers_to_json(r.headers)},
            {"body", r.body},
            {"ranges", r.ranges},
            {"gzip", r.gzip},
            {"chunked", r.chunked},
            {"close", r.close},
            {"delay", r.delay.count()},
            {"chunk_delay", r.chunk_delay.count()},
            {"chunk_size", r.chunk_size}};
  if (r.stall_after) j["stall_after"] = *r.stall_after;
  if (r.cut_after) j["cut_after"] = *r.cut_after;
  return j;
}

Reply reply_from_json(const json& j) {
  Reply r;
  r.status = j.at("status").get<int>();
  r.headers = headers_from_json(j.at("headers"));
  r.body = j.at("body").get<std::string>();
  r.ranges = j.at("ranges").get<bool>();
  r.gzip = j.at("gzip").get<bool>();
  r.chunked = j.at("chunked").get<bool>();
  r.close = j.at("close").get<bool>();
  r.delay = std::chrono::milliseconds(j.at("delay").get<std::int64_t>());
  r.chunk_delay = std::chrono::milliseconds(j.at("chunk_delay").get<std::int64_t>());
  r.chunk_size = j.at("chunk_size").get<std::size_t>();
  if (j.contains("stall_after")) r.stall_after = j["stall_after"].get<std::size_t>();
  if (j.contains("cut_after")) r.cut_after = j["cut_after"].get<std::size_t>();
  return r;
}

json request_to_json(const RecordedRequest& r) {
  return {{"method", r.method},
          {"target", r.target},
          {"path", r.path},
          {"headers", headers_to_json(r.headers)},
          {"body", r.body}};
}

RecordedRequest request_from_json(const json& j) {
  return {.method = j.at("method").get<std::string>(),
          .target = j.at("target").get<std::string>(),
          .path = j.at("path").get<std::string>(),
          .headers = headers_from_json(j.at("headers")),
          .body = j.at("body").get<std::string>()};
}

std::string frame(const json& message) {
  std::vector<std::uint8_t> cbor = json::to_cbor(message);
  std::string out(4, '\0');
  std::uint32_t n = static_cast<std::uint32_t>(cbor.size());
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((n >> (24 - 8 * i)) & 0xff);
  out.append(reinterpret_cast<const char*>(cbor.data()), cbor.size());
  return out;
}

std::optional<json> FrameReader::next() {
  if (buffer_.size() < 4) return std::nullopt;
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<std::uint8_t>(buffer_[static_cast<std::size_t>(i)]);
  if (buffer_.size() < 4 + static_cast<std::size_t>(n)) return std::nullopt;
  json message = json::from_cbor(buffer_.begin() + 4, buffer_.begin() + 4 + n);
  buffer_.erase(0, 4 + static_cast<std::size_t>(n));
  if (!message.is_object()) throw std::runtime_error("test server protocol: a message is not an object");
  return message;
}

}  // namespace launcher::testsupport::remote
