#include "shell/gtk/control_channel.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace launcher::shell {
namespace {

struct Control {
  WebKitWebView* view;
  GtkWidget* window;
  LastReply last_reply;
};

// Answers on one line; stray line breaks inside a message would split the answer.
void answer(bool ok, std::string text) {
  for (auto& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::printf("@@ctl %s%s%s\n", ok ? "ok" : "error", text.empty() ? "" : " ", text.c_str());
  std::fflush(stdout);
}

void on_eval_done(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    answer(false, error ? error->message : "script failed");
    g_clear_error(&error);
    return;
  }
  gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  answer(true, json ? json : "null");
  g_free(json);
  g_object_unref(value);
}

struct Snapshot {
  std::string path;
};

void on_snapshot_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* snap = static_cast<Snapshot*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!surface) {
    answer(false, error ? error->message : "snapshot failed");
    g_clear_error(&error);
  } else {
    auto status = cairo_surface_write_to_png(surface, snap->path.c_str());
    answer(status == CAIRO_STATUS_SUCCESS, status == CAIRO_STATUS_SUCCESS ? snap->path : cairo_status_to_string(status));
    cairo_surface_destroy(surface);
  }
  delete snap;
}

// Two animation frames let the page finish painting the last DOM change before the capture.
void on_frames_done(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  g_clear_error(&error);
  if (value) g_object_unref(value);
  webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(source), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, on_snapshot_done, data);
}

std::string json_string(const char* text) {
  std::string out = "\"";
  for (const char* p = text ? text : ""; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The window's own properties, as the desktop sees them.
void describe_window(Control* control) {
  GtkWindow* window = GTK_WINDOW(control->window);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  answer(true, "{\"title\":" + json_string(gtk_window_get_title(window)) + ",\"decorated\":" +
                    (gtk_window_get_decorated(window) ? "true" : "false") + ",\"icon\":" +
                   (gtk_window_get_icon(window) ? "true" : "false") + ",\"width\":" + std::to_string(width) +
                   ",\"height\":" + std::to_string(height) + "}");
}

// The open folder chooser, if any: the picker's fallback dialog when no desktop portal runs.
GtkWidget* open_chooser() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = windows; l; l = l->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
  }
  g_list_free(windows);
  return found;
}

// "dialog" describes the open folder chooser; "dialog cancel" and "dialog accept <folder>" answer it.
void drive_dialog(const std::string& rest) {
  GtkWidget* dialog = open_chooser();
  if (rest.empty()) {
    if (!dialog) return answer(true, "{\"open\":false}");
    gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    answer(true, "{\"open\":true,\"title\":" + json_string(gtk_window_get_title(GTK_WINDOW(dialog))) +
                     ",\"folder\":" + json_string(folder) + "}");
    g_free(folder);
    return;
  }
  if (!dialog) return answer(false, "no folder chooser is open");
  if (rest == "cancel") {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return answer(true, "");
  }
  if (rest.rfind("accept ", 0) == 0) {
    // The chooser changes folders asynchronously: answer once it shows the asked folder.
    struct Accept {
      GtkWidget* dialog;
      std::string folder;
      int tries = 0;
    };
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), rest.substr(7).c_str());
    g_timeout_add(50, [](gpointer data) -> gboolean {
      auto* accept = static_cast<Accept*>(data);
      gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(accept->dialog));
      bool there = current && accept->folder == current;
      g_free(current);
      if (!there && ++accept->tries < 60) return G_SOURCE_CONTINUE;
      gtk_dialog_response(GTK_DIALOG(accept->dialog), GTK_RESPONSE_ACCEPT);
      answer(there, there ? "" : "the chooser did not reach " + accept->folder);
      delete accept;
      return G_SOURCE_REMOVE;
    }, new Accept{dialog, rest.substr(7)});
    return;
  }
  answer(false, "unknown dialog command " + rest);
}

void run_command(Control* control, const std::string& line) {
  auto space = line.find(' ');
  std::string verb = line.substr(0, space);
  std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  if (verb == "eval") {
    webkit_web_view_call_async_javascript_function(control->view, rest.c_str(), -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_eval_done, nullptr);
  } else if (verb == "snapshot" && !rest.empty()) {
    static constexpr char kFrames[] =
        "await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));";
    webkit_web_view_call_async_javascript_function(control->view, kFrames, -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_frames_done, new Snapshot{rest});
  } else if (verb == "reply" && !rest.empty()) {
    answer(true, control->last_reply(rest));
  } else if (verb == "window") {
    describe_window(control);
  } else if (verb == "dialog") {
    drive_dialog(rest);
  } else if (verb == "quit") {
    answer(true, "");
    gtk_widget_destroy(control->window);
  } else {
    answer(false, "unknown command " + verb);
  }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* control = static_cast<Control*>(data);
  // Read every whole line already buffered: the watch fires again only when more bytes arrive.
  do {
    gchar* line = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, &error);
    g_clear_error(&error);
    if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
    if (status != G_IO_STATUS_NORMAL) {
      g_free(line);
      return G_SOURCE_REMOVE;
    }
    std::string text(line, length);
    g_free(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) run_command(control, text);
  } while (g_io_channel_get_buffer_condition(channel) & G_IO_IN);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void attach_control_channel(WebKitWebView* view, GtkWidget* window, LastReply last_reply) {
  auto* control = new Control{view, window, std::move(last_reply)};
  GIOChannel* channel = g_io_channel_unix_new(0);
  g_io_channel_set_encoding(channel, nullptr, nullptr);
  g_io_add_watch_full(channel, G_PRIORITY_DEFAULT, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, control,
                      [](gpointer data) { delete static_cast<Control*>(data); });
  g_io_channel_unref(channel);
}

}  // namespace launcher::shell
