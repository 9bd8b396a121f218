#include "bridge/jsonl_host.hpp"

#include <thread>
#include <vector>

namespace launcher::bridge {

void JsonLinesHost::write_line(const Json& message) {
  // Invalid UTF-8 in a text (a path, an error message) is replaced rather than failing the line.
  std::string line = message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::lock_guard lock(write_mu_);
  out_ << line << '\n';
  out_.flush();
}

void JsonLinesHost::emit(std::string_view name, const nlohmann::ordered_json& payload) {
  Json message = Json::object();
  message["event"] = std::string(name);
  message["payload"] = payload;
  write_line(message);
}

void JsonLinesHost::run(const Table& table) {
  // A tied input stream flushes its output before every read, from this thread and outside
  // write_mu_; that would race with the call threads' writes (std::cin is tied to std::cout).
  in_.tie(nullptr);
  std::vector<std::jthread> calls;
  std::string line;
  while (std::getline(in_, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json request = Json::parse(line, nullptr, false);
    Json id = nullptr;
    if (request.is_object() && request.contains("id")) id = request["id"];
    if (!request.is_object() || !request.contains("method") || !request["method"].is_string()) {
      write_line(Json{{"id", id}, {"error", "invalid request: expected {\"id\",\"method\",\"args\"}"}});
      continue;
    }
    std::string method = request["method"].get<std::string>();
    Json args = request.contains("args") ? request["args"] : Json::array();
    if (!args.is_array()) {
      write_line(Json{{"id", id}, {"error", "invalid request: args must be an array"}});
      continue;
    }
    calls.emplace_back([this, &table, id, method = std::move(method), args = std::move(args)] {
      Reply reply = table.call(method, args);
      Json message = Json::object();
      message["id"] = id;
      if (reply) {
        message["result"] = std::move(*reply);
      } else {
        message["error"] = reply.error();
      }
      write_line(message);
    });
  }
  calls.clear();  // joins every call still running
}

}  // namespace launcher::bridge
