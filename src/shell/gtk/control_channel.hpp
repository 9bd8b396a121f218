// A line protocol on standard input that lets tests and automation drive the running window:
// evaluate script in the page, take a screenshot, quit. Only development builds turn it on.
#pragma once

#include <functional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;

namespace launcher::shell {

// The last reply envelope of a bridge method ({"ok":...}), or "null" when it was never called.
using LastReply = std::function<std::string(const std::string& method)>;

// Starts reading commands from standard input on the main loop. `window` is destroyed by "quit";
// "reply <method>" answers with `last_reply(method)`.
void attach_control_channel(WebKitWebView* view, GtkWidget* window, LastReply last_reply);

}  // namespace launcher::shell
