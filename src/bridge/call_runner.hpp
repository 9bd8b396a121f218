// Runs bridge calls, each on a thread of its own, and knows how many still run. Both transports
// (the window and the headless host) start their calls here.
//
//   CallRunner calls;
//   if (auto started = calls.start([=] { answer(table.call(method, args)); }); !started)
//     answer(std::unexpected("could not start the call: " + started.error()));
//   ...
//   app.Shutdown();   // cancels the long calls (a download) so that they answer soon
//   calls.stop();     // refuses new calls and waits for the running ones
//
// A call's thread ends with the call, so a long session of polling calls keeps no threads behind.
// The runner must outlive every call it started: its destructor stops and waits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <string>

namespace launcher::bridge {

class CallRunner {
 public:
  CallRunner() = default;
  CallRunner(const CallRunner&) = delete;
  CallRunner& operator=(const CallRunner&) = delete;
  ~CallRunner();

  // Runs `call` on a new thread. Fails with the reason when the runner is stopped or no thread
  // could be started; `call` has then not run.
  std::expected<void, std::string> start(std::function<void()> call);

  // Calls started and not yet returned.
  std::size_t count() const;

  // Waits until no call runs; new calls may still start meanwhile.
  void drain();

  // Refuses new calls from now on, then waits until no call runs.
  void stop();

 private:
  void finished();

  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
  bool stopped_ = false;
};

}  // namespace launcher::bridge
