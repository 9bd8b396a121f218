// What the controller needs from whatever hosts it (the window, or the headless bridge host):
// a way to push named events to the page and a folder picker. The host hands App one RunContext
// through App::Startup before the page runs.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace launcher::events {

// Pushes one named event with a JSON payload to the page. Called from any thread; implementations
// hand the event to their own thread and never block the caller for long.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const nlohmann::ordered_json& payload) = 0;
};

// Asks the player for a folder. Blocks the calling (worker) thread until the player answers;
// returns the chosen folder, or an empty text when the player cancelled or no picker is available.
class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  virtual std::string pick_folder(const std::string& title, const std::string& start_path) = 0;
};

struct RunContext {
  EventSink* events = nullptr;        // may be null: events are then dropped
  FolderPicker* folder_picker = nullptr;  // may be null: picking answers ""
};

}  // namespace launcher::events
