// Runs a launcher window under a private Xvfb display (xvfb-run) and drives it through its control
// channel on standard input and output (see shell::WindowOptions::control_channel).
//
//   WindowProcess window(exe, {{"LAUNCHER_SHELL_CONTROL", "1"}, ...});
//   auto text = window.command("eval return document.title");   // {ok, "\"Launcher\""}
//   window.wait_for_script("return !!document.querySelector('button')", 10s);
//   window.quit();                                               // waits for the process to end
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace launcher::shelltest {

// Whether xvfb-run can be started (window tests skip without it).
bool have_xvfb();
// The whole file, or "" when it cannot be read (a log that was never written).
std::string read_or_empty(const std::string& path);

struct Answer {
  bool ok = false;
  std::string text;  // the rest of the answer line (JSON for eval and reply)
  nlohmann::json json() const { return nlohmann::json::parse(text.empty() ? "null" : text, nullptr, false); }
};

class WindowProcess {
 public:
  // Starts `xvfb-run -a -s "-screen 0 1280x720x24" <exe> <args...>` with the current environment
  // plus `env`.
  WindowProcess(const std::string& exe, const std::map<std::string, std::string>& env,
                const std::vector<std::string>& args = {});
  ~WindowProcess();  // ends the whole process group if it still runs
  WindowProcess(const WindowProcess&) = delete;
  WindowProcess& operator=(const WindowProcess&) = delete;

  // Sends one command and waits for its answer line; a time-out or an ended process is not ok.
  Answer command(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Evaluates `body` until it returns true or the time runs out.
  bool wait_for_script(const std::string& body, std::chrono::milliseconds timeout);
  // Polls "reply <method>" until `pred(result)` holds; returns the last result seen.
  nlohmann::json wait_for_reply(const std::string& method, const std::function<bool(const nlohmann::json&)>& pred,
                                std::chrono::milliseconds timeout);
  // Asks the window to close and waits for the process; returns its exit status (-1 when killed).
  int quit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for the process to end by itself; returns its exit status (-1 when it had to be killed).
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything the process wrote to standard output that was not an answer.
  const std::string& other_output() const { return other_; }

 private:
  bool read_line(std::string& line, std::chrono::steady_clock::time_point deadline);
  int wait_exit(std::chrono::milliseconds timeout);
  // Waits for every process left in the group (ending them after a short grace).
  void reap_group();

  pid_t pid_ = -1;
  pid_t group_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::string other_;
};

}  // namespace launcher::shelltest
