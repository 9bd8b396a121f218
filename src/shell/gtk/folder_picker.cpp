#include "shell/gtk/folder_picker.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <future>
#include <memory>

#include "shell/gtk/main_thread.hpp"

namespace launcher::shell {

std::string nearest_existing_folder(const std::string& path) {
  if (path.empty()) return "";
  std::filesystem::path p = std::filesystem::path(path).lexically_normal();
  if (!p.is_absolute()) return "";
  while (true) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) return p.string();
    auto parent = p.parent_path();
    if (parent == p || parent.empty()) return "";
    p = parent;
  }
}

// One pick, from the worker's call until it has an answer; the dialog lives on the main loop.
struct GtkFolderPicker::Request {
  std::promise<std::string> answer;
  bool answered = false;  // under the picker's lock
  GtkFileChooserNative* dialog = nullptr;
  GtkFolderPicker* picker = nullptr;
};

namespace {

struct ResponseData {
  std::shared_ptr<GtkFolderPicker::Request> request;
};

}  // namespace

void GtkFolderPicker::answer(const std::shared_ptr<Request>& request, std::string chosen) {
  std::lock_guard lock(mu_);
  if (request->answered) return;
  request->answered = true;
  open_.erase(request);
  request->answer.set_value(std::move(chosen));
}

std::string GtkFolderPicker::pick_folder(const std::string& title, const std::string& start_path) {
  // Waiting here on the main thread would stop the very loop that shows the dialog.
  if (g_main_context_is_owner(g_main_context_default())) return "";
  auto request = std::make_shared<Request>();
  request->picker = this;
  auto answer = request->answer.get_future();
  {
    std::lock_guard lock(mu_);
    if (closed_) return "";
    open_.insert(request);
  }
  std::string start = nearest_existing_folder(start_path);
  run_on_main([this, title, start, request] {
    {
      std::lock_guard lock(mu_);
      if (request->answered) return;
    }
    request->dialog = gtk_file_chooser_native_new(title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "_Select", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(request->dialog), TRUE);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(request->dialog), TRUE);
    if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(request->dialog), start.c_str());
    g_signal_connect_data(
        request->dialog, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
          auto* d = static_cast<ResponseData*>(data);
          if (!d->request->dialog) return;  // closed: close() has answered and destroys the dialog
          std::string chosen;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
              chosen = name;
              g_free(name);
            }
          }
          auto request = d->request;
          request->picker->answer(request, std::move(chosen));
          request->dialog = nullptr;
          gtk_native_dialog_destroy(dialog);
          g_object_unref(dialog);
        }),
        new ResponseData{request}, +[](gpointer data, GClosure*) { delete static_cast<ResponseData*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(request->dialog));
  });
  return answer.get();
}

void GtkFolderPicker::close() {
  std::set<std::shared_ptr<Request>> open;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    open = open_;
  }
  for (const auto& request : open) {
    GtkFileChooserNative* dialog = request->dialog;
    answer(request, "");
    if (dialog) {
      request->dialog = nullptr;
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
      g_object_unref(dialog);
    }
  }
}

}  // namespace launcher::shell
