#include "bridge/jsonl_host.hpp"

#include "platform/stoppable_wait.hpp"

namespace launcher::bridge {

JsonLinesHost::JsonLinesHost(std::istream& in, std::ostream& out)
    : in_(in), out_(out), writer_([this](std::stop_token stop) { write_loop(stop); }) {}

JsonLinesHost::~JsonLinesHost() {
  calls_.stop();           // their answers are queued before the writer stops
  writer_.request_stop();  // the writer still writes what is queued, then ends
  writer_.join();
}

void JsonLinesHost::write_line(const Json& message) {
  // Invalid UTF-8 in a text (a path, an error message) is replaced rather than failing the line.
  std::string line = message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  line += '\n';
  {
    std::lock_guard lock(queue_mu_);
    queue_.push_back(std::move(line));
  }
  queue_cv_.notify_one();
}

void JsonLinesHost::write_loop(std::stop_token stop) {
  std::unique_lock lock(queue_mu_);
  for (;;) {
    platform::wait(queue_cv_, lock, stop, [this] { return !queue_.empty(); });
    if (queue_.empty()) return;  // stop requested and nothing left to write
    std::deque<std::string> batch;
    batch.swap(queue_);
    writing_ = true;
    lock.unlock();
    for (const auto& line : batch) out_ << line;
    out_.flush();
    lock.lock();
    writing_ = false;
    written_cv_.notify_all();
  }
}

void JsonLinesHost::flush() {
  std::unique_lock lock(queue_mu_);
  written_cv_.wait(lock, [this] { return queue_.empty() && !writing_; });
}

void JsonLinesHost::emit(std::string_view name, const nlohmann::ordered_json& payload) {
  Json message = Json::object();
  message["event"] = std::string(name);
  message["payload"] = payload;
  write_line(message);
}

void JsonLinesHost::answer(const Table& table, const Json& id, const std::string& method, const Json& args) {
  Reply reply = table.call(method, args);
  Json message = Json::object();
  message["id"] = id;
  if (reply) {
    message["result"] = std::move(*reply);
  } else {
    message["error"] = reply.error();
  }
  write_line(message);
}

void JsonLinesHost::run(const Table& table, const std::function<void()>& at_end) {
  // A tied input stream flushes its output before every read, from this thread and outside the
  // writer thread; that would race with the writer's writes (std::cin is tied to std::cout).
  in_.tie(nullptr);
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
    auto started = calls_.start([this, &table, id, method = std::move(method), args = std::move(args)] {
      answer(table, id, method, args);
    });
    if (!started) write_line(Json{{"id", id}, {"error", "could not start the call: " + started.error()}});
  }
  if (at_end) at_end();
  calls_.drain();
  flush();
}

}  // namespace launcher::bridge
