// Starting the game executable named by the client manifest.
//
//   game::Launcher launcher = game::New();
//   auto started = launcher.Launch(token, install_path, manifest);
//   if (!started) show(started.error().Message);        // GAME_LAUNCH_FAILED or a system error
//   started->process.running();                          // the handle of the started game
//
// The starter is a seam: tests and tools can replace how the process is created.
#pragma once

#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/errors/usererror.hpp"
#include "core/manifest/manifest.hpp"
#include "platform/process.hpp"

namespace launcher::game {

class ProcessStarter {
 public:
  virtual ~ProcessStarter() = default;
  // Starts the program with the arguments, one by one, in the working folder.
  virtual Result<platform::ChildProcess> Start(std::stop_token token, const std::string& executable,
                                               const std::string& working_dir,
                                               const std::vector<std::string>& args) = 0;
};

// The starter that really creates the process: no shell, standard streams on the null device,
// a session of its own so the game outlives the launcher.
class ExecStarter final : public ProcessStarter {
 public:
  Result<platform::ChildProcess> Start(std::stop_token token, const std::string& executable,
                                       const std::string& working_dir, const std::vector<std::string>& args) override;
};

struct Launched {
  std::string executable_path;
  std::string working_dir;
  std::shared_ptr<platform::ChildProcess> process;
};

class Launcher {
 public:
  explicit Launcher(std::shared_ptr<ProcessStarter> starter) : starter_(std::move(starter)) {}

  // Resolves game.executable inside the install folder, checks it is a file, makes it executable
  // where that applies, and starts it in its own folder with game.arguments.
  std::expected<Launched, errors::UserFacingError> Launch(std::stop_token token, const std::string& install_path,
                                                          const manifest::ClientManifest& manifest) const;

 private:
  std::shared_ptr<ProcessStarter> starter_;
};

// A Launcher with an ExecStarter.
Launcher New();

// The record for a failed start: a recognised system error (file in use, access denied, ...), else
// GAME_LAUNCH_FAILED with the error's text as technical message.
errors::UserFacingError launchFailure(const Error& err);

// Liveness and termination of a started game, through its handle.
bool ProcessRunning(const platform::ChildProcess* process);
Status StopProcess(const platform::ChildProcess* process);

}  // namespace launcher::game
