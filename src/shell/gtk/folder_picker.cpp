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

namespace {

// One open dialog; owned by the main loop from show to response.
struct PickRequest {
  std::promise<std::string> answer;
  GtkFileChooserNative* dialog = nullptr;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PickRequest> request(static_cast<PickRequest*>(data));
  std::string chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = name;
      g_free(name);
    }
  }
  request->answer.set_value(std::move(chosen));
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
}

}  // namespace

std::string GtkFolderPicker::pick_folder(const std::string& title, const std::string& start_path) {
  // Waiting here on the main thread would stop the very loop that shows the dialog.
  if (g_main_context_is_owner(g_main_context_default())) return "";
  auto request = std::make_unique<PickRequest>();
  auto answer = request->answer.get_future();
  std::string start = nearest_existing_folder(start_path);
  run_on_main([this, title, start, req = request.release()] {
    req->dialog = gtk_file_chooser_native_new(title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                              "_Select", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(req->dialog), TRUE);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(req->dialog), TRUE);
    if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(req->dialog), start.c_str());
    g_signal_connect(req->dialog, "response", G_CALLBACK(on_response), req);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(req->dialog));
  });
  return answer.get();
}

}  // namespace launcher::shell
