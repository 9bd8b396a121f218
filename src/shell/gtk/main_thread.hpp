// Hands work to the GTK main loop. Only the main thread touches GTK or WebKit; bridge workers and
// event emitters call run_on_main and return at once.
#pragma once

#include <functional>

namespace launcher::shell {

// Runs `fn` on the main loop: at once when called on the main thread, otherwise from an idle
// callback. Work queued after the loop has ended never runs.
void run_on_main(std::function<void()> fn);

}  // namespace launcher::shell
