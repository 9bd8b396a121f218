// The folder picker of the window: GTK's native folder chooser (a desktop portal when one runs),
// shown on the main loop while the calling bridge worker waits for the player's answer.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/events/run_context.hpp"

typedef struct _GtkWindow GtkWindow;

namespace launcher::shell {

class GtkFolderPicker final : public events::FolderPicker {
 public:
  // `parent` must stay alive while the main loop runs; the dialog is modal to it.
  explicit GtkFolderPicker(GtkWindow* parent) : parent_(parent) {}

  // Blocks the calling worker until the player picks a folder ("" when cancelled). Starts in the
  // nearest existing folder of `start_path`, or without a start folder when there is none.
  std::string pick_folder(const std::string& title, const std::string& start_path) override;

  // For when the main loop has ended: every waiting pick answers "" and later picks answer "" at
  // once. Call on the main thread.
  void close();

  struct Request;

 private:
  void answer(const std::shared_ptr<Request>& request, std::string chosen);

  GtkWindow* parent_;
  std::mutex mu_;
  bool closed_ = false;
  std::set<std::shared_ptr<Request>> open_;
};

// The folder itself when it exists, else its nearest existing parent folder; "" when none exists or
// the path is empty or relative.
std::string nearest_existing_folder(const std::string& path);

}  // namespace launcher::shell
