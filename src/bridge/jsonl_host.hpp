// The headless bridge transport: JSON lines on a pair of streams (the launcher-bridge program uses
// stdin and stdout).
//
//   -> {"id":1,"method":"InitializeLauncher","args":[]}
//   <- {"id":1,"result":{...}}            or   {"id":1,"error":"A text"}
//   <- {"event":"client-download-progress","payload":{...}}
//
// Every request runs on its own thread, so calls overlap just as they do in the window; a call's
// thread ends with its answer, so a long session of polling calls keeps no threads behind. Each
// output line is written whole under one lock. At the end of the input the host waits for the
// calls still running, then returns.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <istream>
#include <mutex>
#include <ostream>
#include <string>

#include "bridge/table.hpp"
#include "core/events/run_context.hpp"

namespace launcher::bridge {

class JsonLinesHost final : public events::EventSink {
 public:
  JsonLinesHost(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

  // Serves requests against the table until the input ends and every call answered.
  void run(const Table& table);

  // Writes {"event":name,"payload":payload} as one line.
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override;

 private:
  void write_line(const Json& message);
  void answer(const Table& table, const Json& id, const std::string& method, const Json& args);

  std::istream& in_;
  std::ostream& out_;
  std::mutex write_mu_;
  // Calls still running; run() returns once this is back to zero.
  std::mutex calls_mu_;
  std::condition_variable calls_done_;
  std::size_t running_calls_ = 0;
};

}  // namespace launcher::bridge
