// A line protocol on standard input that lets tests and automation drive the running window:
// evaluate script in the page, take a screenshot, quit. Only development builds turn it on.
#pragma once

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;

namespace launcher::shell {

// Starts reading commands from standard input on the main loop. `window` is destroyed by "quit".
void attach_control_channel(WebKitWebView* view, GtkWidget* window);

}  // namespace launcher::shell
