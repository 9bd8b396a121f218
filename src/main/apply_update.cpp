// The helper run of the launcher (and of the headless host, whose helper copy is a copy of itself).
#include "main/apply_update.hpp"

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "core/buildidentity/buildidentity.hpp"
#include "core/update/applier.hpp"
#include "main/build_values.hpp"
#include "platform/env.hpp"

launcher::Status run_apply_launcher_update(const std::string& plan_path) {
  using namespace launcher;
  update::Checkpoint checkpoint;
  // Development builds let the crash tests see every step (LAUNCHER_APPLY_CHECKPOINTS, a file that
  // receives one line per step) and stop the helper at one of them (LAUNCHER_APPLY_STOP_AT, the
  // 1-based step), to be killed there. Release builds never read either.
  if (buildidentity::IsDevelopmentVersion(entry::kCompiledBuildValues.version)) {
    auto log_path = platform::get_env("LAUNCHER_APPLY_CHECKPOINTS");
    auto stop_at = platform::get_env("LAUNCHER_APPLY_STOP_AT");
    if ((log_path && !log_path->empty()) || (stop_at && !stop_at->empty())) {
      long stop = stop_at ? std::atol(stop_at->c_str()) : 0;
      checkpoint = [log = log_path.value_or(""), stop, count = 0L](std::string_view step) mutable {
        ++count;
        if (!log.empty()) std::ofstream(log, std::ios::app) << count << ' ' << step << '\n';
        if (count == stop) ::raise(SIGSTOP);
      };
    }
  }
  return update::ExecuteApplyPlan(plan_path, checkpoint);
}
