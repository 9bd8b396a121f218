// The headless bridge transport: JSON lines on a pair of streams (the launcher-bridge program uses
// stdin and stdout).
//
//   -> {"id":1,"method":"InitializeLauncher","args":[]}
//   <- {"id":1,"result":{...}}            or   {"id":1,"error":"A text"}
//   <- {"event":"client-download-progress","payload":{...}}
//
// Every request runs on its own thread, so calls overlap just as they do in the window; a call's
// thread ends with its answer, so a long session of polling calls keeps no threads behind. Answers
// and events are queued and written, whole lines in queue order, by one writer thread: a reader
// that falls behind never holds up a call or the downloader that reports progress. At the end of
// the input the host runs its closing hook (App::Shutdown: a running download stops and answers),
// waits for the calls still running and for every queued line, then returns.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <istream>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "bridge/call_runner.hpp"
#include "bridge/table.hpp"
#include "core/events/run_context.hpp"

namespace launcher::bridge {

class JsonLinesHost final : public events::EventSink {
 public:
  JsonLinesHost(std::istream& in, std::ostream& out);
  ~JsonLinesHost() override;

  // Serves requests against the table until the input ends and every call answered. `at_end` runs
  // when the input has ended, before the wait for the calls still running.
  void run(const Table& table, const std::function<void()>& at_end = {});

  // Queues {"event":name,"payload":payload} as one line; returns without waiting for the write.
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override;

  // Waits until every line queued so far has been written and flushed.
  void flush();

 private:
  void write_line(const Json& message);
  void write_loop(std::stop_token stop);
  void answer(const Table& table, const Json& id, const std::string& method, const Json& args);

  std::istream& in_;
  std::ostream& out_;
  // Lines waiting for the writer; `writing_` while it has taken some and not yet flushed them.
  std::mutex queue_mu_;
  std::condition_variable_any queue_cv_;
  std::condition_variable_any written_cv_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  CallRunner calls_;
  std::jthread writer_;  // last: it starts once everything above exists
};

}  // namespace launcher::bridge
