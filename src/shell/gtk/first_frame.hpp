// Watches what the X display shows of the window once its page has loaded, so the shell knows when
// the first frame reached the screen, and can tell a presentation path that shows nothing.
//
//   watch_first_frame(window, view, {.limit = 4s, .on_shown = log_time, .on_missing = fall_back});
//
// The window's pixels are read back from the X server every quarter second (a person's screenshot
// of it, not WebKit's own snapshot) until first_frame_shown says they show a page. Displays that
// cannot be read back (Wayland) are not watched.
#pragma once

#include <chrono>
#include <functional>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace launcher::shell {

struct FirstFrameWatch {
  // How long the window may stay one colour on screen after the page's load finished before
  // on_missing; time minimised or on another workspace does not count.
  std::chrono::milliseconds limit{4000};
  // Called once with the time from the load's end to the first frame seen on screen.
  std::function<void(std::chrono::milliseconds)> on_shown;
  // Called once when the limit passed with the window still one colour; the watch ends there.
  std::function<void()> on_missing;
  // Development builds only: every capture counts as one colour (tests of what follows a missing frame).
  bool see_blank = false;
};

// Starts watching at the view's first finished load. Main thread only.
void watch_first_frame(GtkWidget* window, WebKitWebView* view, FirstFrameWatch watch);

}  // namespace launcher::shell
