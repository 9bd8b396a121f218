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
  Clock::time_point last_poll{};
  Clock::duration blank{};  // time the window was on screen and one colour
  bool started = false;
  gulong handler = 0;
};

enum class Look { Unseen, Blank, Page };

// A window that is minimised, on another workspace or cannot be read back is unseen: that says
// nothing about the renderer, so it does not count against the limit.
Look look_at(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (!gdk_window || !gdk_window_is_viewable(gdk_window)) return Look::Unseen;
  int width = gdk_window_get_width(gdk_window);
  int height = gdk_window_get_height(gdk_window);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_window, 0, 0, width, height);
  if (!shot) return Look::Unseen;
  bool shown = first_frame_shown(gdk_pixbuf_get_pixels(shot), gdk_pixbuf_get_width(shot), gdk_pixbuf_get_height(shot),
                                 gdk_pixbuf_get_rowstride(shot), gdk_pixbuf_get_n_channels(shot));
  g_object_unref(shot);
  return shown ? Look::Page : Look::Blank;
}

gboolean poll(gpointer data) {
  auto* w = static_cast<Watcher*>(data);
  auto now = Clock::now();
  Look look = look_at(w->window);
  if (w->watch.see_blank && look == Look::Page) look = Look::Blank;
  if (look == Look::Blank) w->blank += now - w->last_poll;
  w->last_poll = now;
  if (look == Look::Page) {
    if (w->watch.on_shown) w->watch.on_shown(std::chrono::duration_cast<std::chrono::milliseconds>(now - w->loaded));
  } else if (w->blank < w->watch.limit) {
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
  w->loaded = w->last_poll = Clock::now();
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
