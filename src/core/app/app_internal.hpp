// Pieces shared by the controller's source files.
#pragma once

#include <memory>
#include <string>

#include "core/app/app.hpp"
#include "platform/process.hpp"

namespace launcher::app {

struct App::Operation {
  paths::Paths layout;
  std::shared_ptr<logger::Logger> log;
  config::LocalConfig defaults;
  config::LocalConfig local;
};

struct App::GameRecord {
  events::GameLaunchSummary summary;
  std::shared_ptr<platform::ChildProcess> process;
};

inline std::string trimmed(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1));
}

}  // namespace launcher::app
