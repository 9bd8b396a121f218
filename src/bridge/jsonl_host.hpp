// The headless bridge transport: JSON lines on a pair of streams (the launcher-bridge program uses
// stdin and stdout).
//
//   -> {"id":1,"method":"InitializeLauncher","args":[]}
//   <- {"id":1,"result":{...}}            or   {"id":1,"error":"A text"}
//   <- {"event":"client-download-progress","payload":{...}}
//
// Every request runs on its own thread, so calls overlap just as they do in the window. Each
// output line is written whole under one lock. At the end of the input the host waits for the
// calls still running, then returns.
#pragma once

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

  std::istream& in_;
  std::ostream& out_;
  std::mutex write_mu_;
};

}  // namespace launcher::bridge
