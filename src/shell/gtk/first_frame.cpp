#include "shell/gtk/first_frame.hpp"

#include <memory>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "shell/gtk/renderer_choice.hpp"

namespace launcher::shell {
namespace {

using Clock = std::chrono::steady_clock;
constexpr guint kPollMs = 250;

struct Watcher {
  GtkWidget* window;  // a reference is held while the watch runs
  FirstFrameWatch watch;
  Clock::time_point loaded{};
  bool started = false;
  gulong handler = 0;
};

bool window_shows_page(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (!gdk_window || !gdk_window_is_viewable(gdk_window)) return false;
  int width = gdk_window_get_width(gdk_window);
  int height = gdk_window_get_height(gdk_window);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_window, 0, 0, width, height);
  if (!shot) return false;
  bool shown = first_frame_shown(gdk_pixbuf_get_pixels(shot), gdk_pixbuf_get_width(shot), gdk_pixbuf_get_height(shot),
                                 gdk_pixbuf_get_rowstride(shot), gdk_pixbuf_get_n_channels(shot));
  g_object_unref(shot);
  return shown;
}

gboolean poll(gpointer data) {
  auto* w = static_cast<Watcher*>(data);
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - w->loaded);
  if (!w->watch.see_blank && window_shows_page(w->window)) {
    if (w->watch.on_shown) w->watch.on_shown(waited);
  } else if (waited < w->watch.limit) {
    return G_SOURCE_CONTINUE;
  } else if (w->watch.on_missing) {
    w->watch.on_missing();
  }
  g_object_unref(w->window);
  delete w;
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Watcher*>(data);
  if (event != WEBKIT_LOAD_FINISHED || w->started) return;
  w->started = true;
  g_signal_handler_disconnect(view, w->handler);
  w->loaded = Clock::now();
  g_timeout_add(kPollMs, poll, w);
}

}  // namespace

void watch_first_frame(GtkWidget* window, WebKitWebView* view, FirstFrameWatch watch) {
#ifdef GDK_WINDOWING_X11
  if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(window))) return;
  auto* w = new Watcher{GTK_WIDGET(g_object_ref(window)), std::move(watch)};
  w->handler = g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), w);
#else
  (void)window;
  (void)view;
  (void)watch;
#endif
}

}  // namespace launcher::shell
